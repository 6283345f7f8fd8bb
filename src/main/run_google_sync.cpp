#include "google/client.h"
#include "google/google_sync.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"
#include "sink/heartbeat.h"
#include "state/state.h"

namespace tallyhaven {

namespace {

constexpr const char* kNoGoogleSection = "config: no [google] section (service_account, bucket)";

std::string summary_line(const GoogleSyncResult& result) {
  return "done: google reports pushed " + std::to_string(result.pushed) + " \u00b7 unchanged " +
         std::to_string(result.unchanged) + " \u00b7 skipped " + std::to_string(result.skipped) +
         " \u00b7 errors " + std::to_string(result.errors.size()) + "\n";
}

}  // namespace

RunOutcome run_google_sync(const Env& env, const RunContext& run, const GoogleSyncRequest&) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(env, run, google_sync_tokens(run.config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!run.config.google) return RunOutcome::rejected(kNoGoogleSection);
  std::expected<GoogleClient, std::string> client = open_google_client(env, *run.config.google);
  if (!client) return report_store_failure(env, run, *ingest, "google_sales", client.error());

  StateStore store(env, run.state_path, !run.dry_run);
  store.take_turn("google sync");
  // Stopped while it waited for the other run: nothing was sent.
  if (stop_signal() != 0) return RunOutcome::failed();
  State state = store.load();
  std::expected<GoogleSyncResult, IngestError> result = google_sync(*client, *ingest, state, store, *env.console);
  store.finish();
  std::optional<SyncError> unsaved = report_unsaved_entries(*env.console, store);
  if (!result) return report_ingest_error(env, result.error());
  // Sent but not remembered is an error of this run like any other: the
  // summary counts it and the heartbeat reports it.
  if (unsaved) result->errors.push_back(std::move(*unsaved));
  // A dry run sends no heartbeat: there is no service to tell.
  if (!run.dry_run) {
    IngestResult beat = send_heartbeat(*ingest, result->errors);
    if (!beat) return report_ingest_error(env, beat.error());
  }
  const std::string summary = summary_line(*result);
  note_result(run.monitor,
              Json{{"pushed", result->pushed}, {"skipped", result->skipped}, {"unchanged", result->unchanged}},
              result->pushed, summary);
  env.console->out(summary);
  return result->errors.empty() ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
