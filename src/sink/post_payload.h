#pragma once
// The single sending step under send_batch and upload_report, shared by both
// client forms. Not for use outside the ingest client.

#include <string>
#include <string_view>

#include "sink/ingest.h"

namespace tallyhaven {

// The most answer body bytes read from the ingest service.
inline constexpr std::size_t kIngestAnswerLimit = 4 * 1024 * 1024;

// Sends `body` to the base URL + `path` (which may carry a query), or in dry
// run records it as `file_name`. Messages name the path without its query.
IngestResult post_payload(IngestClient& client, const std::string& path,
                          const std::string& content_type, std::string_view body,
                          const std::string& file_name);

// The first try of post_payload(client, path, content_type, body, …) sent
// now, ahead of its turn (see HttpAgent::send_ahead); `body` must outlive
// that post_payload. Nothing in dry run.
void post_payload_ahead(IngestClient& client, const std::string& path, const std::string& content_type,
                        std::string_view body);

// "HTTP {status} {detail}" for a refusing answer: the service's
// error[: message] when its body says so, else the body's first 300
// characters.
std::string refusal_text(long status, std::string_view body);

}  // namespace tallyhaven
