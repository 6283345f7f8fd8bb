#pragma once
// One run of the command line: help, version, configuration, command checks
// and the call of the command's runner. The runners are passed in so that
// the choice of runner and its arguments can be checked on their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "main/outcome.h"

namespace tallyhaven {

struct Runners {
  std::function<RunOutcome(const Config&, bool, const std::string&, const std::optional<std::string>&,
                           std::optional<int>)>
      apple_sync;
  std::function<RunOutcome(const Config&, bool, const std::string&, const std::string&)> apple_finance;
  std::function<RunOutcome(const Config&, bool, const std::string&, const std::optional<std::string>&)>
      google_sync;
  std::function<RunOutcome(const Config&, bool, const std::string&, const std::string&, const std::string&,
                           const std::optional<std::string>&)>
      push;
  std::function<RunOutcome(const Config&, bool, const std::string&, std::optional<std::uint64_t>,
                           const std::string&, const std::optional<std::string>&)>
      watch;
};

// The runners of the program.
Runners program_runners();

// Runs `args` (the arguments after the program path, valid UTF-8). Writes
// the usage text or the version line to standard output; writes nothing else
// itself.
RunOutcome run_command_line(std::vector<std::string> args, const Runners& runners);

// Writes the outcome's closing line, if any, to standard error and returns
// the exit status: 0 Success, 1 Failed, 2 Rejected, 3 Unauthorized.
int end_run(const RunOutcome& outcome);

}  // namespace tallyhaven
