/*
 * Runs one Apple sync from setup to final outcome. The ingest client is opened first, so that a
 * failure to open the Apple client can be reported through it. The state is then loaded, passed
 * through apple_sync and finished, and the collected errors go out in a heartbeat before the
 * summary is printed.
 */
#include "apple/apple_sync.h"
#include "apple/client.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"
#include "sink/heartbeat.h"

namespace tallyhaven {

namespace {

std::string summary_line(const AppleSyncResult& r) {
  const std::string dot = " \u00b7 ";
  return "done: sales uploaded " + std::to_string(r.uploaded) + dot + "no sales " +
         std::to_string(r.no_sales) + dot + "not published yet " + std::to_string(r.not_published) +
         dot + "unchanged " + std::to_string(r.unchanged) + dot + "kept " + std::to_string(r.kept) +
         dot + "apps " + std::to_string(r.apps) + dot + "releases " + std::to_string(r.releases) +
         dot + "reviews " + std::to_string(r.reviews) + dot + "errors " +
         std::to_string(r.errors.size()) + "\n";
}

// The number of errors is not among these members; only the summary line gives it.
Json result_members(const AppleSyncResult& r) {
  return Json{{"apps", r.apps},           {"kept", r.kept},       {"no_sales", r.no_sales},
              {"not_published_yet", r.not_published}, {"releases", r.releases},
              {"reviews", r.reviews},     {"sales_uploaded", r.uploaded}, {"unchanged", r.unchanged}};
}

}  // namespace

RunOutcome run_apple_sync(const Env& env, const RunContext& run, const AppleSyncRequest& request) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(env, run, top_level_tokens(run.config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!run.config.apple) return RunOutcome::rejected(kNoAppleSection);
  std::expected<AppleClient, std::string> client = open_apple_client(env, *run.config.apple);
  if (!client) return report_store_failure(env, run, *ingest, "apple_sales", client.error());

  StateStore store(env, run.state_path, !run.dry_run);
  store.take_turn("apple sync");
  // Stopped while it waited for the other run: nothing was sent.
  if (stop_signal() != 0) return RunOutcome::failed();
  // Loaded only after the turn is taken, so that it is not read while this run still waits for
  // another one.
  State state = store.load();
  const AppleSyncRun sync{&env, &store, request.days, env.clock.local_date()};
  std::expected<AppleSyncResult, IngestError> result = apple_sync(*client, *ingest, state, sync);
  // Comes before the check of result, so the store is finished and unsaved entries are reported
  // even when the sync ended with an ingest error.
  store.finish();
  std::optional<SyncError> unsaved = report_unsaved_entries(*env.console, store);
  if (!result) return report_ingest_error(env, result.error());
  // Sent but not remembered is an error of this run like any other: the
  // summary counts it and the heartbeat reports it.
  if (unsaved) result->errors.push_back(std::move(*unsaved));

  IngestResult beat = send_heartbeat(*ingest, result->errors);
  // Returning here skips both the monitor's result and the summary, although the sync itself has
  // run.
  if (!beat) return report_ingest_error(env, beat.error());
  const std::string summary = summary_line(*result);
  // Unchanged, kept and no-sales counts stay out of this sum: 3 uploads, 2 apps, 1 release and 4
  // reviews give 10.
  note_result(run.monitor, result_members(*result),
              result->uploaded + result->apps + result->releases + result->reviews, summary);
  env.console->out(summary);
  return result->errors.empty() ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
