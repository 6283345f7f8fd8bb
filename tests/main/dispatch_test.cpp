/*
 * Runs whole command lines through run_command_line without doing their real work: the runners are
 * fakes that note what they were handed and give back an outcome fixed by the test. One test
 * compares the note with the expected one row by row, and another expects no note at all for input
 * that must be turned away. The last leaves the fakes out and hands outcomes straight to end_run,
 * then reads the status and the console text. The fakes write into a vector that each loop pass
 * owns, so it has to outlive the Runners built on it.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include "sink/ingest.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::TempDir;
using testing::TestEnv;

// What the one runner that was called received.
struct Call {
  std::string runner;
  bool dry_run = false;
  std::string state_path;
  // Empty under --dry-run, while state_path stays set: a dry run still knows its state file but is
  // given nowhere to save it.
  std::optional<std::string> save_path;
  // The request's own fields as text, in the order the fake lists them. An absent optional becomes
  // "none"; a request with nothing to compare leaves the list empty.
  std::vector<std::string> values;
};

// Commands without state (apple finance, push) record neither path.
Runners recording(std::vector<Call>& calls, RunOutcome outcome) {
  // Each fake takes `calls` by reference, to reach the caller's vector, but copies `outcome`: that
  // parameter is gone once this function returns, before any fake is called.
  Runners r;
  r.apple_sync = [&calls, outcome](const Env&, const RunContext& run, const AppleSyncRequest& q) {
    calls.push_back({"apple_sync", run.dry_run, run.state_path, run.save_path(),
                     {q.days ? std::to_string(*q.days) : "none"}});
    return outcome;
  };
  r.apple_finance = [&calls, outcome](const Env&, const RunContext& run, const AppleFinanceRequest& q) {
    calls.push_back({"apple_finance", run.dry_run, "", std::nullopt, {q.month, q.region}});
    return outcome;
  };
  r.google_sync = [&calls, outcome](const Env&, const RunContext& run, const GoogleSyncRequest&) {
    calls.push_back({"google_sync", run.dry_run, run.state_path, run.save_path(), {}});
    return outcome;
  };
  r.push = [&calls, outcome](const Env&, const RunContext& run, const PushRequest& q) {
    calls.push_back({"push", run.dry_run, "", std::nullopt, {q.file, q.kind, q.period, q.filename.value_or("none")}});
    return outcome;
  };
  r.watch = [&calls, outcome](const Env&, const RunContext& run, const WatchRequest& q) {
    calls.push_back({"watch", run.dry_run, run.state_path, run.save_path(),
                     {q.folder, q.every_minutes ? std::to_string(*q.every_minutes) : "none"}});
    return outcome;
  };
  r.check = [&calls, outcome](const Env&, const RunContext& run, const CheckRequest&) {
    calls.push_back({"check", run.dry_run, run.state_path, run.save_path(), {}});
    return outcome;
  };
  r.status = [&calls, outcome](const Env&, const RunContext& run, const StatusRequest&) {
    calls.push_back({"status", run.dry_run, run.state_path, run.save_path(), {}});
    return outcome;
  };
  return r;
}

struct DispatchCase {
  std::vector<std::string> args;
  Call call;
};

TEST(RunCommandLine, CallsTheChosenRunnerWithItsRequest) {
  TempDir dir;
  // A known path goes into the config so that the expected paths can be written down. It stands
  // unescaped in a TOML basic string, so a quote or backslash in it would break the file.
  const std::string state = (dir.path() / "state.json").string();
  const std::string config = dir.write("c.toml", "state_file = \"" + state + "\"\n");
  // The rows also vary the spelling: --dry-run before or after the command, and --region=gb beside
  // --month 2024-03. The region is given as gb and expected as GB, so the request must carry it in
  // upper case.
  const DispatchCase cases[] = {
      {{"apple", "sync", "--days", "5"}, {"apple_sync", false, state, state, {"5"}}},
      {{"--dry-run", "apple", "sync"}, {"apple_sync", true, state, std::nullopt, {"none"}}},
      {{"apple", "finance", "--region=gb", "--month", "2024-03", "--dry-run"},
       {"apple_finance", true, "", std::nullopt, {"2024-03", "GB"}}},
      {{"google", "sync"}, {"google_sync", false, state, state, {}}},
      {{"google", "sync", "--dry-run"}, {"google_sync", true, state, std::nullopt, {}}},
      {{"push", "f.csv", "--kind", "google_installs", "--period", "2024-01:com.example.app", "--filename", "n.csv"},
       {"push", false, "", std::nullopt, {"f.csv", "google_installs", "2024-01:com.example.app", "n.csv"}}},
      {{"watch", "in", "--every", "3"}, {"watch", false, state, state, {"in", "3"}}},
      {{"watch", "in", "--dry-run"}, {"watch", true, state, std::nullopt, {"in", "none"}}},
      {{"check"}, {"check", false, state, state, {}}},
      {{"status", "--dry-run"}, {"status", true, state, std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls;
    std::vector<std::string> args = c.args;
    // The config goes ahead of the command, so the second row becomes --config FILE --dry-run
    // apple sync. The insertion needs a copy because the table is const.
    args.insert(args.begin(), {"--config", config});
    TestEnv test;
    // The fakes answer failed, not success, so a dispatcher that dropped the runner's outcome and
    // reported success would be caught.
    RunOutcome outcome = run_command_line(test.env, args, recording(calls, RunOutcome::failed()));
    EXPECT_EQ(outcome, RunOutcome::failed());
    // An assertion that stops the test, since calls[0] below does not exist when no runner was
    // called.
    ASSERT_EQ(calls.size(), 1u) << c.args[0];
    EXPECT_EQ(calls[0].runner, c.call.runner);
    EXPECT_EQ(calls[0].dry_run, c.call.dry_run) << c.call.runner;
    EXPECT_EQ(calls[0].state_path, c.call.state_path) << c.call.runner;
    EXPECT_EQ(calls[0].save_path, c.call.save_path) << c.call.runner;
    EXPECT_EQ(calls[0].values, c.call.values) << c.call.runner;
  }
}

TEST(RunCommandLine, RejectionsNeverReachARunner) {
  TempDir dir;
  // An empty config file, so the rows that use it have to be rejected for their arguments.
  const std::string config = dir.write("c.toml", "");
  // Here the arguments, google sync, are accepted by the test above, so the rejection has to come
  // from the config file.
  const std::string bad = dir.write("bad.toml", "token = 1\n");
  const std::vector<std::vector<std::string>> runs = {
      {"--config", config, "apple", "sync", "--days", "0"},
      {"--config", bad, "google", "sync"},
      {"--config", config, "push", "f", "--kind", "google_sales", "--period", "x"},
      {"--config", config, "watch"},
      {"--config"},
  };
  for (const auto& args : runs) {
    std::vector<Call> calls;
    TestEnv test;
    // The fakes would answer success, so a Rejected outcome cannot have come from one of them.
    RunOutcome outcome = run_command_line(test.env, args, recording(calls, RunOutcome::success()));
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Rejected) << args.back();
    EXPECT_TRUE(calls.empty()) << args.back();
  }
}

TEST(EndRun, MapsOutcomesToStatusesAndClosingLines) {
  struct Case {
    RunOutcome outcome;
    int status;
    std::string err;
  };
  // A failed run gets status 1 and no closing line; only the rejected and unauthorized outcomes
  // print one, behind "error: ".
  const Case cases[] = {
      {RunOutcome::success(), 0, ""},
      {RunOutcome::failed(), 1, ""},
      {RunOutcome::rejected("push: give exactly one file"), 2, "error: push: give exactly one file\n"},
      {RunOutcome::unauthorized(), 3, std::string("error: ") + kUnauthorizedText + "\n"},
  };
  for (const auto& c : cases) {
    TestEnv test;
    int status = end_run(test.env, c.outcome);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(test.console->err_text(), c.err);
    EXPECT_EQ(test.console->out_text(), "");
  }
}

}  // namespace
}  // namespace tallyhaven
