#pragma once
// Starting processes and measuring them: wall time and peak resident memory
// of the child alone.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyhaven::testing {
class E2eEnv;
}

namespace tallyhaven::bench {

struct Measured {
  int status = -1;         // exit status, or 128 + signal
  double seconds = 0;      // wall time from start to reaped
  long peak_rss_kib = 0;   // the child's ru_maxrss
};

struct Launch {
  // Started through a fresh small copy of this benchmark that starts the
  // program and reports its peak: a child created straight from this big
  // process would inherit its resident-set high-water mark across exec.
  bool own_peak_only = false;
  std::vector<std::string> argv;  // argv[0] is the program's path (PATH is searched)
  std::vector<std::string> env;   // NAME=value; empty: this process's environment
  std::string cwd;                // empty: this process's folder
  std::string out_path = "/dev/null";
  std::string err_path = "/dev/null";
};

// A tool from PATH with this process's environment, its output discarded.
Launch command(std::vector<std::string> argv, std::string cwd = {});

Measured run_measured(const Launch& launch);

// The helper side of own_peak_only: when argv is "{self} --peak-of REPORT
// PROGRAM ARGS...", runs PROGRAM, writes its ru_maxrss (KiB) to REPORT and
// returns its exit status; otherwise returns none.
std::optional<int> peak_helper_main(int argc, char** argv);

// The only way the benchmark starts the collector: the end-to-end build in
// `env`'s working folder, with `env`'s environment (which makes it trust the
// test CA and skip retry pauses). Standard output and error go to
// out.txt / err.txt in the working folder.
Measured run_collector(const testing::E2eEnv& env, const std::vector<std::string>& args,
                       bool own_peak_only = false);

// The text of a file the collector wrote with run_collector, for diagnostics.
std::string collector_output(const testing::E2eEnv& env, const char* which /* "out" or "err" */);

}  // namespace tallyhaven::bench
