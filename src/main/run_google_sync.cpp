#include <iostream>

#include "apple/heartbeat.h"
#include "google/client.h"
#include "google/storage_sync.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "state/state.h"

namespace tallyhaven {

namespace {

constexpr const char* kNoGoogleSection = "config: no [google] section (service_account, bucket)";

// A client that can't be built is still reported to the service, so the
// user sees in TallyHaven that the collector runs but can't read the bucket.
RunOutcome client_failed(IngestClient& ingest, bool dry_run, const std::string& message) {
  std::cerr << "error: " << message << "\n";
  if (dry_run) return RunOutcome::failed();
  IngestResult beat = send_heartbeat(ingest, SyncErrors{SyncError{"google_sales", message}});
  if (!beat) return report_ingest_error(beat.error());
  return RunOutcome::failed();
}

void print_summary(const GoogleSyncResult& result) {
  std::cout << "done: google reports pushed " << result.pushed << " \u00b7 unchanged " << result.unchanged
            << " \u00b7 skipped " << result.skipped << " \u00b7 errors " << result.errors.size() << "\n";
}

}  // namespace

RunOutcome run_google_sync(const Config& config, bool dry_run, const std::string& state_path,
                           const std::optional<std::string>& save_path) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(config, dry_run, google_sync_tokens(config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!config.google) return RunOutcome::rejected(kNoGoogleSection);
  std::expected<GoogleClient, std::string> client = open_google_client(*config.google);
  if (!client) return client_failed(*ingest, dry_run, client.error());

  State state = load_state(state_path);
  std::expected<GoogleSyncResult, IngestError> result =
      google_sync(*client, *ingest, state, save_path, std::cout, std::cerr);
  if (!result) return report_ingest_error(result.error());
  if (!dry_run) {
    IngestResult beat = send_heartbeat(*ingest, result->errors);
    if (!beat) return report_ingest_error(beat.error());
  }
  print_summary(*result);
  return result->errors.empty() ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
