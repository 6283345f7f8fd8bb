/*
 * Builds the paths, bodies and dry-run file names of ingest requests and hands them to
 * post_payload, which picks HTTP or the folder by the client's form. A report passes
 * refused_upload first, so an unknown kind or an oversized body never reaches the sending step.
 * upload_report_ahead makes the same check and the same path as upload_report, so the early
 * request matches the one that later takes its answer.
 */
#include "sink/ingest.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "files/kinds.h"
#include "sink/post_payload.h"

namespace tallyhaven {

namespace {

constexpr const char* kIngestPrefix = "/api/ingest/v1/";

std::string report_query(const ReportUpload& upload) {
  std::string query = "kind=" + percent_encode(upload.kind) + "&period=" + percent_encode(upload.period);
  if (upload.filename) query += "&filename=" + percent_encode(*upload.filename);
  if (upload.no_data) query += "&no_data=1";
  return query;
}

std::string report_file_name(const ReportUpload& upload) {
  std::string period = upload.period;
  // Colons are replaced for the file name only, so 10:30 becomes 10_30 here while the query keeps
  // the percent-encoded period. A "/" is left in, and record_request then refuses the name.
  std::replace(period.begin(), period.end(), ':', '_');
  return "report-" + upload.kind + "-" + period + (upload.no_data ? "-no_data" : "") + ".txt";
}

}  // namespace

const char* const kIngestService = "TallyHaven ingest service";

const char* const kUnauthorizedText =
    "TallyHaven answered 401: the ingest token was revoked or is wrong. Create a new collector "
    "token in TallyHaven \u2192 Settings \u2192 Connections and put it in the config.";

std::string IngestError::shown() const { return is_unauthorized() ? kUnauthorizedText : message; }

IngestClient open_ingest_client(const Env& env, std::string server_url, const std::string& token) {
  return open_ingest_client(env, std::move(server_url), token, env.agents(Service::Ingest));
}

IngestClient open_ingest_client(const Env& env, std::string server_url, const std::string& token,
                                std::unique_ptr<HttpAgent> agent) {
  HttpIngest http;
  http.base_url = without_trailing_slashes(std::move(server_url));
  http.authorization = "Bearer " + token;
  http.agent = std::move(agent);
  return IngestClient{&env, std::move(http)};
}

IngestResult send_batch(IngestClient& client, const std::string& name, const Json& value) {
  const std::string body = pretty_json(value);
  return post_payload(client, kIngestPrefix + name, "application/json", body, name + ".json");
}

namespace {

// Why `upload` is refused without sending it, or none.
std::optional<std::string> refused_upload(const ReportUpload& upload) {
  if (std::find(KNOWN_KINDS.begin(), KNOWN_KINDS.end(), upload.kind) == KNOWN_KINDS.end()) {
    return "unknown kind " + upload.kind;
  }
  // The larger length counts, so a body cut to its first bytes is still refused under its whole
  // size. Exactly 20971520 bytes pass; one more is refused.
  const std::size_t length = std::max(upload.body.size(), upload.whole_size.value_or(0));
  if (length > kReportBodyLimit) {
    return upload.kind + " " + upload.period + ": " + std::to_string(length) + " bytes is over the 20 MB limit";
  }
  return std::nullopt;
}

std::string upload_path(const ReportUpload& upload) {
  return std::string(kIngestPrefix) + "report?" + report_query(upload);
}

}  // namespace

IngestResult upload_report(IngestClient& client, const ReportUpload& upload) {
  if (auto refused = refused_upload(upload)) return std::unexpected(IngestError::text(*refused));
  return post_payload(client, upload_path(upload), upload.content_type, upload.body, report_file_name(upload));
}

void upload_report_ahead(IngestClient& client, const ReportUpload& upload) {
  // The reason is dropped here because upload_report repeats the check and returns it to the
  // caller.
  if (refused_upload(upload)) return;
  post_payload_ahead(client, upload_path(upload), upload.content_type, upload.body);
}

std::string answer_status(const Json& answer) {
  const std::string* status = json_string_member(answer, "status");
  return status ? printable_line(*status) : "ok";
}

}  // namespace tallyhaven
