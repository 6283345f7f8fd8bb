#pragma once
// The dry-run side of sending: each request becomes a payload file and one
// line of the request log instead of a network request.

#include <string>
#include <string_view>

#include "sink/ingest.h"

namespace tallyhaven {

inline constexpr const char* kRequestLogName = "requests.jsonl";

// Writes {folder}/{file_name}, then appends the request's log line. Answers
// {"status":"dry_run"}; the error texts are the operating system's.
IngestResult record_request(FileSystem& files, const DryRunRecorder& recorder, const std::string& path,
                            const std::string& content_type, std::string_view body,
                            const std::string& file_name);

}  // namespace tallyhaven
