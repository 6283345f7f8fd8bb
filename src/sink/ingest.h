#pragma once
// The run's one way to talk to the ingest service: JSON batches and report
// uploads, sent over HTTPS or, in dry run, recorded into a folder.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/env.h"
#include "base/json_text.h"
#include "collect/service_health.h"
#include "transport/http.h"

namespace tallyhaven {

struct IngestError {
  enum class Kind { Unauthorized, Message };
  Kind kind = Kind::Message;
  std::string message;  // empty for Unauthorized

  static IngestError unauthorized() { return {Kind::Unauthorized, {}}; }
  static IngestError text(std::string m) { return {Kind::Message, std::move(m)}; }
  bool is_unauthorized() const { return kind == Kind::Unauthorized; }
  // The text shown to the user for either kind.
  std::string shown() const;
};

// The refusal text shown when the service answers 401.
extern const char* const kUnauthorizedText;

// On success: the parsed answer, null for an empty or non-JSON body, or the
// recorder's {"status":"dry_run"}.
using IngestResult = std::expected<Json, IngestError>;

// The most report bytes one upload may carry (20 MB).
inline constexpr std::size_t kReportBodyLimit = 20 * 1024 * 1024;

struct ReportUpload {
  std::string kind;
  std::string period;
  std::string body;
  std::string content_type;
  std::optional<std::string> filename;
  bool no_data = false;
  // The report's whole length when `body` holds only its first bytes (a
  // report over kReportBodyLimit that was not kept whole); it is refused
  // under that length.
  std::optional<std::size_t> whole_size = std::nullopt;
};

struct HttpIngest {
  std::string base_url;       // no trailing "/"
  std::string authorization;  // "Bearer {token}"
  std::unique_ptr<HttpAgent> agent;
  std::uint64_t retry_base_ms = 2000;
};

struct DryRunRecorder {
  std::string folder;  // relative, "tallyhaven-dry-run"
};

struct IngestClient {
  const Env* env = nullptr;  // the run's back-off and files; outlives the client
  std::variant<HttpIngest, DryRunRecorder> form;
  Phase* phase = nullptr;  // the phase the uploads belong to, while one runs
  ServiceHealth health{};  // how the ingest service stands over the run
};

// The service's name in stop lines.
extern const char* const kIngestService;

// The HTTP client for `server_url` (trailing "/" removed) and `token`, over
// the environment's ingest agent.
IngestClient open_ingest_client(const Env& env, std::string server_url, const std::string& token);
// The same over a given agent.
IngestClient open_ingest_client(const Env& env, std::string server_url, const std::string& token,
                                std::unique_ptr<HttpAgent> agent);

// Creates `folder` and empties its requests.jsonl. Errors: "dry-run dir
// {folder}: {error}", or the bare error text when the log can't be emptied.
std::expected<IngestClient, std::string> open_dry_run(const Env& env, const std::string& folder);

// POST /api/ingest/v1/{name} with the value pretty-printed.
IngestResult send_batch(IngestClient& client, const std::string& name, const Json& value);

// POST /api/ingest/v1/report?kind=..&period=..[&filename=..][&no_data=1].
// A report over kReportBodyLimit is refused with "{kind} {period}: {length}
// bytes is over the 20 MB limit" without sending anything.
IngestResult upload_report(IngestClient& client, const ReportUpload& upload);

// The first try of upload_report(client, upload) sent now, ahead of its
// turn, so that the run can read the next file while it is in flight; that
// upload_report then takes its answer. `upload` must stay as it is until
// then. Nothing is sent for an upload that upload_report refuses without
// sending, while the ingest service is not up in the run's health, nor in
// dry run.
void upload_report_ahead(IngestClient& client, const ReportUpload& upload);

// The answer's `status` string as printable_line shows it, or "ok" when
// absent.
std::string answer_status(const Json& answer);

}  // namespace tallyhaven
