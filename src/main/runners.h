#pragma once
// The command runners. Each gets the environment, the run's context and its
// checked command request, and returns the run's outcome.

#include <optional>
#include <string>

#include "base/env.h"
#include "base/sync_error.h"
#include "main/args.h"
#include "main/outcome.h"
#include "main/run_context.h"

namespace tallyhaven {

class StateStore;

RunOutcome run_apple_sync(const Env& env, const RunContext& run, const AppleSyncRequest& request);
RunOutcome run_apple_finance(const Env& env, const RunContext& run, const AppleFinanceRequest& request);
RunOutcome run_google_sync(const Env& env, const RunContext& run, const GoogleSyncRequest& request);
RunOutcome run_push(const Env& env, const RunContext& run, const PushRequest& request);
RunOutcome run_watch(const Env& env, const RunContext& run, const WatchRequest& request);
// Sends nothing to TallyHaven and leaves the state file alone; Failed when
// any configured part fails its check.
RunOutcome run_check(const Env& env, const RunContext& run, const CheckRequest& request);
// Reads the state file only; Success also when it is missing or damaged.
RunOutcome run_status(const Env& env, const RunContext& run, const StatusRequest& request);
// Writes the starter configuration (0600, its missing folders 0700) and the
// next steps; Rejected when anything is at the path already.
RunOutcome run_init(const Env& env, const InitRequest& request);
// After the store's finish(): when entries the ingest service accepted could
// not be remembered, writes their error line and returns it as the error
// of scope "state" that the sync counts and its heartbeat reports.
std::optional<SyncError> report_unsaved_entries(Console& console, const StateStore& store);

// The commented configuration that `init` writes for `request`; it loads as
// it is. A configuration other than the default one names a state file of
// its own (state_file_for_config).
std::string starter_config(const InitRequest& request);
// The same at the default path.
std::string starter_config();

}  // namespace tallyhaven
