/*
 * Lays out a home and a working folder under one temporary directory and runs the tested program
 * inside them. The path methods and the write methods each spell out the same places below that
 * directory, so they must change together. Every way to run ends in run_with, which builds new
 * options from the environment map on each call.
 */
#include "support/e2e_env.h"

#include "support/test_tls.h"

namespace tallyhaven::testing {

E2eEnv::E2eEnv() {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(work());
  env_["HOME"] = home().string();
  env_["TZ"] = "UTC";
  env_["TALLYHAVEN_TEST_EXTRA_CA"] = test_pki().ca_path;
  // Failing services are retried at once; the waits have their own unit tests.
  env_["TALLYHAVEN_TEST_SKIP_RETRY_WAITS"] = "1";
}

std::string E2eEnv::config_path() const { return (home() / ".config/tallyhaven/collector.toml").string(); }

std::string E2eEnv::state_path() const {
  return (home() / ".local/share/tallyhaven/collector-state.json").string();
}

std::string E2eEnv::write_config(const std::string& toml) const {
  return dir_.write("home/.config/tallyhaven/collector.toml", toml);
}

std::string E2eEnv::write_home_file(const std::string& relative, const std::string& bytes) const {
  return dir_.write("home/" + relative, bytes);
}

std::string E2eEnv::write_work_file(const std::string& relative, const std::string& bytes) const {
  return dir_.write("work/" + relative, bytes);
}

RunResult E2eEnv::run(const std::vector<std::string>& args) const { return run_with_input(args, {}); }

RunResult E2eEnv::run_with_input(const std::vector<std::string>& args, const std::string& stdin_bytes) const {
  return run_with(args, [&](RunOptions& options) { options.stdin_bytes = stdin_bytes; });
}

RunResult E2eEnv::run_with(const std::vector<std::string>& args,
                           const std::function<void(RunOptions&)>& adjust) const {
  RunOptions options;
  options.args = args;
  options.env = env_;
  options.cwd = work().string();
  // Runs last, so the callback sees the filled options and can replace any of them, even the
  // arguments or the folder, for this run alone.
  adjust(options);
  return run_binary(TALLYHAVEN_E2E_BINARY, options);
}

}  // namespace tallyhaven::testing
