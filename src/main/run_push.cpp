#include <cstdio>

#include "files/push_file.h"
#include "main/ingest_setup.h"
#include "main/runners.h"

namespace tallyhaven {

namespace {

std::string rows_text(const Json& answer) {
  const Json* rows = json_member(answer, "rows");
  if (rows != nullptr && rows->is_number_unsigned()) return std::to_string(rows->get<std::uint64_t>());
  if (rows != nullptr && rows->is_number_integer() && rows->get<std::int64_t>() >= 0) {
    return std::to_string(rows->get<std::int64_t>());
  }
  return "-";
}

std::string warnings_text(const Json& answer) {
  const Json* warnings = json_member(answer, "warnings");
  if (warnings == nullptr || !warnings->is_array() || warnings->empty()) return "";
  return " warnings: " + compact_json(*warnings);
}

}  // namespace

RunOutcome run_push(const Config& config, bool dry_run, const std::string& file, const std::string& kind,
                    const std::string& period, const std::optional<std::string>& filename) {
  auto client = build_ingest_client(config, dry_run, top_level_tokens(config));
  if (!client) return RunOutcome::rejected(client.error());
  IngestResult answer = push_file(*client, file, kind, period, filename);
  if (!answer) return report_ingest_error(answer.error());
  const std::string line = kind + " " + period + ": " + answer_status(*answer) + " (rows " +
                           rows_text(*answer) + ")" + warnings_text(*answer) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return RunOutcome::success();
}

}  // namespace tallyhaven
