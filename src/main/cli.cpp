#include "main/cli.h"

#include <csignal>
#include <string>
#include <vector>

#include "main/dispatch.h"

namespace tallyhaven {

namespace {

// The first SIGINT or SIGTERM asks the run to stop and lets it end in
// order: the ping, the metrics and the --json object still tell how. A
// second one, from a user who will not wait, ends the process at once with
// the signal's default action.
extern "C" void on_stop_signal(int signal) {
  if (stop_signal() != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  request_stop(signal);
}

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Calls in progress go on; the run looks at the stop between its steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int run_program(int argc, char** argv, const Env& env) {
  // A closed pipe shows as a failed write, which the console reports,
  // instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  install_stop_handlers();
  // Arguments stay the bytes given: a path that is not UTF-8 must still
  // name its file. Only what is shown gets repaired, by the console.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_to_exit_status(env, std::move(args), program_runners());
}

}  // namespace tallyhaven
