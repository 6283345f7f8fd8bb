#pragma once
// The surroundings of one end-to-end run of tallyhaven-collect-e2e: a
// temporary HOME, a working folder (the program's current directory), a
// configuration file and an environment that trusts the test CA.
//
//   HttpsServer server;
//   E2eEnv env;
//   env.write_config("server = \"" + server.url() + "\"\ntoken = \"t0ken\"\n");
//   RunResult r = env.run({"push", "report.csv", "--kind", "apple_sales", "--period", "2024-01-02"});
//   EXPECT_EQ(r.status, 0) << r.err;

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {

class E2eEnv {
 public:
  // The environment holds only HOME, TZ=UTC, TALLYHAVEN_TEST_EXTRA_CA (the
  // test CA's PEM file) and the PATH that run_binary adds.
  E2eEnv();

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path work() const { return dir_.path() / "work"; }
  // The default configuration path under HOME:
  // ".config/tallyhaven/collector.toml".
  std::string config_path() const;
  // The default state file path under HOME:
  // ".local/share/tallyhaven/collector-state.json".
  std::string state_path() const;

  // Writes the configuration file at config_path() and returns that path.
  std::string write_config(const std::string& toml) const;
  // Writes a file under home() / work() (folders made as needed); returns its path.
  std::string write_home_file(const std::string& relative, const std::string& bytes) const;
  std::string write_work_file(const std::string& relative, const std::string& bytes) const;

  // Sets or removes one environment variable of the runs (e.g.
  // TALLYHAVEN_TEST_PLAY_BASE).
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }
  const std::map<std::string, std::string>& env() const { return env_; }

  // Runs TALLYHAVEN_E2E_BINARY with `args` in work() and waits for its end.
  RunResult run(const std::vector<std::string>& args) const;
  RunResult run_with_input(const std::vector<std::string>& args, const std::string& stdin_bytes) const;
  // The same with the options that `adjust` sets (a signal, a closed pipe).
  RunResult run_with(const std::vector<std::string>& args, const std::function<void(RunOptions&)>& adjust) const;

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace tallyhaven::testing
