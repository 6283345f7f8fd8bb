#pragma once
// One run of the command line: help, version, configuration, command checks
// and the call of the command's runner. The runners are passed in so that
// the choice of runner and its arguments can be checked on their own.

#include <functional>
#include <string>
#include <vector>

#include "base/env.h"
#include "main/args.h"
#include "main/outcome.h"
#include "main/run_context.h"

namespace tallyhaven {

template <typename Request>
using Runner = std::function<RunOutcome(const Env&, const RunContext&, const Request&)>;

struct Runners {
  Runner<AppleSyncRequest> apple_sync;
  Runner<AppleFinanceRequest> apple_finance;
  Runner<GoogleSyncRequest> google_sync;
  Runner<PushRequest> push;
  Runner<WatchRequest> watch;
  Runner<CheckRequest> check;
  Runner<StatusRequest> status;
};

// The runners of the program.
Runners program_runners();

class RunMonitor;

// Runs `args` (the arguments after the program path). Writes the usage text
// or the version line to standard output; writes nothing else itself. With
// `monitor`, tells it of --json and of the command before its runner starts.
RunOutcome run_command_line(const Env& env, std::vector<std::string> args, const Runners& runners,
                            RunMonitor* monitor = nullptr);

// The whole run: run_command_line, end_run, then the end ping, the metrics
// and the --json object. Returns the exit status.
int run_to_exit_status(const Env& env, std::vector<std::string> args, const Runners& runners);

// Writes the outcome's closing line, if any, to standard error and returns
// the exit status: 0 Success, 1 Failed, 2 Rejected, 3 Unauthorized.
int end_run(const Env& env, const RunOutcome& outcome);

}  // namespace tallyhaven
