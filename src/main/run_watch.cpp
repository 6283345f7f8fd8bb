#include "files/watch_folder.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "state/state.h"

namespace tallyhaven {

// SIGINT and SIGTERM keep their default action: the process ends at once.
// That is safe at any moment: each upload is remembered by one line appended
// to the state's log before the next step, the state file only ever changes
// by the rename at the end of a fold, and a line cut short is ignored.
RunOutcome run_watch(const Env& env, const RunContext& run, const WatchRequest& request) {
  auto client = build_ingest_client(env, run, top_level_tokens(run.config));
  if (!client) return RunOutcome::rejected(client.error());
  StateStore store(env, run.state_path, !run.dry_run);
  auto last = watch_passes(env, *client, request.folder, request.every_minutes, store);
  const bool unsaved = report_unsaved_state(*env.console, store);
  if (!last) return report_ingest_error(env, last.error());
  return last->errors.empty() && !unsaved ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
