#pragma once
// The command runners. Each gets the environment, the run's context and its
// checked command request, and returns the run's outcome.

#include "base/env.h"
#include "main/args.h"
#include "main/outcome.h"
#include "main/run_context.h"

namespace tallyhaven {

RunOutcome run_apple_sync(const Env& env, const RunContext& run, const AppleSyncRequest& request);
RunOutcome run_apple_finance(const Env& env, const RunContext& run, const AppleFinanceRequest& request);
RunOutcome run_google_sync(const Env& env, const RunContext& run, const GoogleSyncRequest& request);
RunOutcome run_push(const Env& env, const RunContext& run, const PushRequest& request);
RunOutcome run_watch(const Env& env, const RunContext& run, const WatchRequest& request);

}  // namespace tallyhaven
