#pragma once
// Running the built program in end-to-end tests.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tallyhaven::testing {

struct RunOptions {
  std::vector<std::string> args;             // after the program path
  std::map<std::string, std::string> env;    // the whole environment (PATH is added when absent)
  std::string cwd;                           // empty: the test's current folder
  std::string stdin_bytes;
  // Polled while the program runs; once it answers true the program is
  // killed (SIGKILL), for runs that would otherwise go on waiting.
  std::function<bool()> kill_when;
  // Polled the same way; once it answers true, `signal_number` is sent, and
  // again (`signal_count` times in all, 100 ms apart) while it still does.
  // The run goes on to its end.
  std::function<bool()> signal_when;
  int signal_number = 15;  // SIGTERM
  int signal_count = 1;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_to_closed_pipe = false;
  // Standard error is a pseudo-terminal of `terminal_columns` columns in raw
  // mode (no line feed turned into CR LF); RunResult.err holds the bytes
  // the terminal got.
  bool stderr_to_terminal = false;
  unsigned short terminal_columns = 100;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `binary` to its end and captures both output streams.
RunResult run_binary(const std::string& binary, const RunOptions& options);

}  // namespace tallyhaven::testing
