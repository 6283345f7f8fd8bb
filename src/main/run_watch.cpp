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

}  // namespace

// SIGINT and SIGTERM keep their default action: the process ends at once.
// That is safe at any moment: each upload is remembered by one line appended
// to the state's log before the next step, the state file only ever changes
// by the rename at the end of a fold, and a line cut short is ignored.
RunOutcome run_watch(const Env& env, const RunContext& run, const WatchRequest& request) {
  auto client = build_ingest_client(env, run, top_level_tokens(run.config));
  if (!client) return RunOutcome::rejected(client.error());
  StateStore store(env, run.state_path, !run.dry_run);
  // Each pass of a repeating watch is a run of its own to the monitors.
  PassHooks hooks;
  if (run.monitor != nullptr) {
    hooks.ended = [&](const WatchScanResult& pass) {
      note_pass(run.monitor, request.folder, pass);
      run.monitor->end_pass(pass.errors.empty() ? 0 : 1);
    };
    hooks.begins = [&] { run.monitor->begin_pass(); };
  }
  auto last = watch_passes(env, *client, request.folder, request.every_minutes, store, &hooks);
  const bool unsaved = report_unsaved_state(*env.console, store);
  if (!last) return report_ingest_error(env, last.error());
  note_pass(run.monitor, request.folder, *last);
  return last->errors.empty() && !unsaved ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
