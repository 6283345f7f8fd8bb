#include "files/watch_folder.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"
#include "state/state.h"

namespace tallyhaven {

namespace {

void note_pass(RunMonitor* monitor, const std::string& folder, const WatchScanResult& pass) {
  note_result(monitor,
              Json{{"folder", folder}, {"pushed", pass.pushed}, {"skipped", pass.skipped}, {"unchanged", pass.unchanged}},
              pass.pushed, watch_summary_line(folder, pass));
}

// How a pass ended: 1 when it met an error or left entries that the store
// could not remember (each pass says so again: it is that pass's outcome),
// else 0. The last pass and every pass of a repeating watch are judged by it.
int pass_status(const WatchScanResult& pass, const StateStore& store) {
  return pass.errors.empty() && store.unsaved() == 0 ? 0 : 1;
}

}  // namespace

// A stop by SIGINT or SIGTERM ends the pass after the file in flight (the
// phase stops) or ends the pause; the run then ends with the signal's
// status. Ending at any moment is safe as well: each upload is remembered
// by one line appended to the state's log before the next step, the state
// file only ever changes by the rename at the end of a fold, and a line cut
// short is ignored.
RunOutcome run_watch(const Env& env, const RunContext& run, const WatchRequest& request) {
  auto client = build_ingest_client(env, run, top_level_tokens(run.config));
  if (!client) return RunOutcome::rejected(client.error());
  StateStore store(env, run.state_path, !run.dry_run);
  // Each pass of a repeating watch is a run of its own to the monitors.
  PassHooks hooks;
  if (run.monitor != nullptr) {
    hooks.ended = [&](const WatchScanResult& pass) {
      note_pass(run.monitor, request.folder, pass);
      // A pass cut short by a stop ends with the run and its status.
      if (stop_signal() == 0) run.monitor->end_pass(pass_status(pass, store));
    };
    hooks.begins = [&] { run.monitor->begin_pass(); };
  }
  auto last = watch_passes(env, *client, request.folder, request.every_minutes, store, &hooks);
  if (!last) return report_ingest_error(env, last.error());
  note_pass(run.monitor, request.folder, *last);
  return pass_status(*last, store) == 0 ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
