/*
 * Sends one local report to the ingest service and tells the result twice, as a line for the
 * console and as a JSON object for the monitor. run_push builds the client, pushes the file and
 * turns the service's answer into both forms. The helpers come in pairs over the same answer: the
 * _text ones fill the line, the _member ones the JSON. Both accept an answer that lacks a field or
 * holds it in another type.
 */
#include <optional>

#include "files/push_file.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"

namespace tallyhaven {

namespace {

// The answer's row count, when it gives a whole number that is not negative.
std::optional<std::uint64_t> row_count(const Json& answer) {
  const Json* rows = json_member(answer, "rows");
  // A whole number may be stored as unsigned or as signed; the second test takes a signed one from
  // 0 up, so 12 counts in both forms while -1 and 1.5 give none.
  if (rows != nullptr && rows->is_number_unsigned()) return rows->get<std::uint64_t>();
  if (rows != nullptr && rows->is_number_integer() && rows->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(rows->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string rows_text(const Json& answer) {
  const std::optional<std::uint64_t> rows = row_count(answer);
  return rows ? std::to_string(*rows) : "-";
}

std::string warnings_text(const Json& answer) {
  const Json* warnings = json_member(answer, "warnings");
  // An empty list adds nothing to the line, while warnings_member still passes it on as [].
  if (warnings == nullptr || !warnings->is_array() || warnings->empty()) return "";
  return " warnings: " + compact_json(*warnings);
}

// An unknown count is null here, so a reader can tell it from 0.
Json rows_member(const Json& answer) {
  const std::optional<std::uint64_t> rows = row_count(answer);
  return rows ? Json(*rows) : Json(nullptr);
}

Json warnings_member(const Json& answer) {
  const Json* warnings = json_member(answer, "warnings");
  return warnings != nullptr && warnings->is_array() ? *warnings : Json(nullptr);
}

}  // namespace

RunOutcome run_push(const Env& env, const RunContext& run, const PushRequest& request) {
  auto client = build_ingest_client(env, run, top_level_tokens(run.config));
  if (!client) return RunOutcome::rejected(client.error());
  IngestResult answer =
      push_file(*env.files, *client, request.file, request.kind, request.period, request.filename);
  if (!answer) return report_ingest_error(env, answer.error());
  const std::string line = request.kind + " " + request.period + ": " + answer_status(*answer) + " (rows " +
                           rows_text(*answer) + ")" + warnings_text(*answer) + "\n";
  // The 1 counts the one file sent; the monitor gets the same line that the console shows.
  note_result(run.monitor,
              Json{{"kind", request.kind},
                   {"period", request.period},
                   {"rows", rows_member(*answer)},
                   {"server_warnings", warnings_member(*answer)},
                   {"status", answer_status(*answer)}},
              1, line);
  env.console->out(line);
  return RunOutcome::success();
}

}  // namespace tallyhaven
