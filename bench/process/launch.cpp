/*
 * Starts child processes, waits for them and reports their exit status, wall time and peak memory.
 * A plain launch goes straight to spawn_and_wait; one that asks for its own peak goes through a
 * second copy of this executable, which peak_helper_main recognises by its flag and which hands
 * the peak back in a small report file. Collector runs are built on the same path, with their
 * output kept in the environment's working folder until the next run overwrites it.
 */
#include "process/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/file_bytes.h"
#include "support/e2e_env.h"

extern char** environ;

namespace tallyhaven::bench {
namespace {

// The pointers refer to the strings' own buffers, so the vector must outlive them unchanged. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Launch command(std::vector<std::string> argv, std::string cwd) {
  Launch launch;
  launch.argv = std::move(argv);
  launch.cwd = std::move(cwd);
  return launch;
}

namespace {

constexpr const char* kPeakFlag = "--peak-of";

Measured spawn_and_wait(const Launch& launch);

}  // namespace

Measured run_measured(const Launch& launch) {
  if (!launch.own_peak_only) return spawn_and_wait(launch);
  // The report normally sits beside the output file. /dev/null can have no such neighbour, so a
  // name in /tmp with the process id is used instead.
  const std::string report = launch.out_path == "/dev/null" ? "/tmp/tallyhaven-bench-peak-" + std::to_string(getpid())
                                                            : launch.out_path + ".peak";
  Launch helper = launch;
  helper.own_peak_only = false;
  // For curl --version the helper's arguments become /proc/self/exe --peak-of REPORT curl
  // --version.
  helper.argv = {"/proc/self/exe", kPeakFlag, report};
  helper.argv.insert(helper.argv.end(), launch.argv.begin(), launch.argv.end());
  Measured m = spawn_and_wait(helper);
  auto text = testing::read_whole_file(report);
  std::remove(report.c_str());
  // Until here the peak is the helper's own, so it is replaced by the reported one, or by -1 if no
  // report could be read. The wall time still includes the helper's start.
  m.peak_rss_kib = text ? std::stol(*text) : -1;
  return m;
}

std::optional<int> peak_helper_main(int argc, char** argv) {
  // Four arguments are the least that name a program: self, flag, report and program.
  if (argc < 4 || std::strcmp(argv[1], kPeakFlag) != 0) return std::nullopt;
  Launch child;
  child.argv.assign(argv + 3, argv + argc);
  // Inherit the helper's standard streams and folder.
  child.out_path = "/dev/stdout";
  child.err_path = "/dev/stderr";
  Measured m = spawn_and_wait(child);
  if (FILE* report = std::fopen(argv[2], "w")) {
    std::fprintf(report, "%ld\n", m.peak_rss_kib);
    std::fclose(report);
  }
  // A child killed by a signal is already encoded as 128 + signal, so the helper's ordinary exit
  // carries the same number to run_measured.
  return m.status;
}

namespace {

Measured spawn_and_wait(const Launch& launch) {
  std::vector<std::string> args = launch.argv;
  std::vector<std::string> env = launch.env;
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // This path means keeping the inherited descriptor; nothing is opened or truncated.
  if (launch.out_path != "/dev/stdout") {
    posix_spawn_file_actions_addopen(&actions, 1, launch.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (launch.err_path != "/dev/stderr") {
    posix_spawn_file_actions_addopen(&actions, 2, launch.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order added, so relative output paths are resolved before the folder
  // changes.
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                              env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) throw std::runtime_error("cannot start " + launch.argv[0] + ": " + std::strerror(rc));

  int status = 0;
  rusage usage{};
  // wait4 yields the usage of this one child along with its status. An interrupted wait is simply
  // repeated.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) m.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m.status = 128 + WTERMSIG(status);
  return m;
}

}  // namespace

Measured run_collector(const testing::E2eEnv& env, const std::vector<std::string>& args, bool own_peak_only) {
  Launch launch;
  launch.own_peak_only = own_peak_only;
  launch.argv.push_back(TALLYHAVEN_E2E_BINARY);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  for (const auto& [name, value] : env.env()) launch.env.push_back(name + "=" + value);
  // A non-empty list replaces the inherited environment entirely, so PATH has to be supplied here
  // when env lacks it.
  if (!env.env().contains("PATH")) launch.env.push_back("PATH=/usr/bin:/bin");
  launch.cwd = env.work().string();
  launch.out_path = (env.work() / "out.txt").string();
  launch.err_path = (env.work() / "err.txt").string();
  return run_measured(launch);
}

// Reads what the latest run_collector call left, as each run truncates both files. An unreadable
// file gives an empty string.
std::string collector_output(const testing::E2eEnv& env, const char* which) {
  auto text = testing::read_whole_file((env.work() / (std::string(which) + ".txt")).string());
  return text ? *text : std::string();
}

}  // namespace tallyhaven::bench
