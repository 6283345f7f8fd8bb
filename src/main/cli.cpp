#include "main/cli.h"

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "base/text.h"
#include "main/dispatch.h"

namespace tallyhaven {

namespace {

int run_guarded(int argc, char** argv, const Env& env) {
  // Arguments stay the bytes given: a path that is not UTF-8 must still
  // name its file. Only what is shown gets repaired, by the console.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = run_to_exit_status(env, std::move(args), program_runners());
  // A run whose lines did not all reach their reader did not succeed.
  if (env.console->failed() && status == 0) status = 1;
  return status;
}

}  // namespace

int run_program(int argc, char** argv, const Env& env) {
  // A closed pipe shows as a failed write, which the console reports,
  // instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run_guarded(argc, argv, env);
  } catch (const std::exception& e) {
    env.console->err("error: internal error: " + printable_line(e.what()) + "\n");
  } catch (...) {
    env.console->err("error: internal error: unknown exception\n");
  }
  return 1;
}

}  // namespace tallyhaven
