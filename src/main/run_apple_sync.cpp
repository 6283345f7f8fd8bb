#include <ctime>
#include <iostream>

#include "apple/apple_sync.h"
#include "apple/client.h"
#include "apple/heartbeat.h"
#include "main/ingest_setup.h"
#include "main/runners.h"

namespace tallyhaven {

namespace {

constexpr const char* kNoAppleSection =
    "config: no [apple] section (key_id, issuer_id, key_path, vendor_number)";

// Today's calendar date in the platform's local time zone (TZ).
std::chrono::year_month_day local_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (localtime_r(&now, &parts) == nullptr) {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(
        std::chrono::system_clock::now())};
  }
  return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

void print_summary(const AppleSyncResult& r) {
  const char* dot = " \u00b7 ";
  std::cout << "done: sales uploaded " << r.uploaded << dot << "no sales " << r.no_sales << dot
            << "not published yet " << r.not_published << dot << "unchanged " << r.unchanged
            << dot << "kept " << r.kept << dot << "apps " << r.apps << dot << "releases "
            << r.releases << dot << "reviews " << r.reviews << dot << "errors " << r.errors.size()
            << "\n";
}

}  // namespace

RunOutcome run_apple_sync(const Config& config, bool dry_run, const std::string& state_path,
                          const std::optional<std::string>& save_path, std::optional<int> days) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(config, dry_run, top_level_tokens(config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!config.apple) return RunOutcome::rejected(kNoAppleSection);

  std::expected<AppleClient, std::string> client = open_apple_client(*config.apple);
  if (!client) {
    std::cout.flush();  // the dry-run announcement first, also in a merged log
    std::cerr << "error: " << client.error() << "\n";
    if (dry_run) return RunOutcome::failed();
    IngestResult beat = send_heartbeat(*ingest, {SyncError{"apple_sales", client.error()}});
    if (!beat) return report_ingest_error(beat.error());
    return RunOutcome::failed();
  }

  State state = load_state(state_path);
  AppleSyncRun run;
  run.save_path = save_path;
  run.days = days;
  run.today = local_today();
  std::expected<AppleSyncResult, IngestError> result = apple_sync(*client, *ingest, state, run);
  if (!result) return report_ingest_error(result.error());

  IngestResult beat = send_heartbeat(*ingest, result->errors);
  if (!beat) return report_ingest_error(beat.error());
  print_summary(*result);
  return result->errors.empty() ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
