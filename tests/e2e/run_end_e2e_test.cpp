// How a run ends on a bad day, from end to end with the real program: a
// stop by SIGTERM or SIGINT in the middle of an upload, and a standard
// output that fails. The exit status, the end ping, the metrics file and
// the --json object tell the same end.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "monitor/metrics.h"
#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"

namespace tallyhaven {
namespace {

using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;
using testing::RunOptions;
using testing::RunResult;

// Runs `watch` and `push` against two local servers, one taking uploads and one taking monitoring
// pings, and checks that every trace of a run agrees on how it ended. The fixture's ping_lines and
// last_exit_status turn recorded pings and the metrics file into plain values to compare with the
// process status. The signal tests wait for the ingest server to record an upload before
// signalling, so the stop lands while a request is in flight.
constexpr const char* kReportPath = "/api/ingest/v1/report";
constexpr const char* kStored = R"({"status":"stored"})";

class RunEndE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ping_.set_default(testing::answer(200, "OK"));
    ingest_.script("POST", kReportPath, {json_answer(200, kStored)});
    // The top-level keys must come before [monitor], because in TOML every key after a table
    // header belongs to that table.
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"t0ken-e2e\"\n[monitor]\nping_url = \"" +
                      ping_.url() + "/p/check\"\nmetrics_file = \"" + metrics_path() + "\"\n");
    // Two reports are needed so that a stop during the first upload leaves a second file that must
    // stay untried.
    env_.write_work_file("reports/salesreport_202401.csv", "Order Number,Order Charged Date\nGPA.1,2024-01-03\n");
    env_.write_work_file("reports/salesreport_202402.csv", "Order Number,Order Charged Date\nGPA.2,2024-02-03\n");
    env_.write_work_file("r.csv", "a,b\n1,2\n");
  }
  std::string metrics_path() const { return (env_.home() / "tallyhaven.prom").string(); }
  // Failures come back as text instead of a status, so a failed comparison prints the reason. The
  // name is tested before labels.at, which would throw on a sample that has no command label.
  std::string last_exit_status(const std::string& command) const {
    auto text = testing::read_whole_file(metrics_path());
    if (!text) return "no metrics file";
    auto samples = parse_metric_samples(*text);
    if (!samples) return samples.error();
    for (const MetricSample& s : *samples) {
      if (s.name == "tallyhaven_collect_last_exit_status" && s.labels.at("command") == command) return s.value;
    }
    return "no sample";
  }
  std::vector<std::string> ping_lines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& r : ping_.requests()) lines.push_back(r.method + " " + r.target);
    return lines;
  }

  HttpsServer ingest_;
  HttpsServer ping_;
  E2eEnv env_;
};

TEST_F(RunEndE2e, AStopDuringAnUploadFinishesItThenEndsInOrderWithTheSignalsStatus) {
  struct Case {
    int signal_number;
    std::string name;
  };
  // The expected statuses follow the shell convention of 128 plus the signal number: 143 for
  // SIGTERM (15) and 130 for SIGINT (2).
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}}) {
    ingest_.clear_requests();
    ping_.clear_requests();
    // The first round leaves salesreport_202401.csv remembered as uploaded; without a fresh state
    // the second round would not start from the same upload.
    std::filesystem::remove(env_.state_path());
    // The first upload is held open until the signal has surely landed.
    testing::Answer held = json_answer(200, kStored);
    held.delay_ms = 300;
    // The second answer is there so that a wrongly attempted next file would be accepted and show
    // up as an extra request.
    ingest_.script("POST", kReportPath, {held, json_answer(200, kStored)});
    RunResult r = env_.run_with({"watch", "reports", "--json"}, [&](RunOptions& options) {
      options.signal_number = c.signal_number;
      options.signal_when = [&] { return !ingest_.requests_to("POST", kReportPath).empty(); };
    });
    const int status = 128 + c.signal_number;
    EXPECT_EQ(r.status, status) << r.err;
    // The upload in flight was finished and remembered; the next file was not tried.
    EXPECT_EQ(ingest_.requests_to("POST", kReportPath).size(), 1u);
    auto state = testing::read_whole_file(env_.state_path());
    ASSERT_TRUE(state) << r.err;
    EXPECT_NE(state->find("salesreport_202401.csv"), std::string::npos) << *state;
    const std::string stop = "stopped by signal " + c.name;
    EXPECT_NE(r.err.find("error: " + stop), std::string::npos) << r.err;

    EXPECT_EQ(ping_lines(), (std::vector<std::string>{"GET /p/check/start", "POST /p/check/fail"}));
    // This has to be an ASSERT, because the next line indexes the second ping.
    ASSERT_EQ(ping_.requests().size(), 2u);
    const std::string body = ping_.requests()[1].body;
    EXPECT_TRUE(body.starts_with("watch: exit status " + std::to_string(status) + "\n")) << body;
    EXPECT_NE(body.find(stop), std::string::npos) << body;
    EXPECT_EQ(last_exit_status("watch"), std::to_string(status));
    Json object = parse_json_or_null(r.out);
    EXPECT_EQ(object["exit_status"], status) << r.out;
    EXPECT_NE(compact_json(object["errors"]).find(stop), std::string::npos) << r.out;
  }
}

TEST_F(RunEndE2e, ASecondSignalEndsTheRunAtOnce) {
  testing::Answer held = json_answer(200, kStored);
  held.delay_ms = 2000;  // cut short: the program does not wait for it
  ingest_.script("POST", kReportPath, {held});
  RunResult r = env_.run_with({"watch", "reports"}, [&](RunOptions& options) {
    // No signal number is chosen here, and the status expected below is SIGTERM's 143, the same as
    // after an orderly stop. Only the missing end ping and stop line tell the two endings apart.
    options.signal_count = 2;
    options.signal_when = [&] { return !ingest_.requests_to("POST", kReportPath).empty(); };
  });
  EXPECT_EQ(r.status, 128 + SIGTERM);
  // Ended by the signal itself: no end ping, no stop line.
  EXPECT_EQ(ping_lines(), std::vector<std::string>{"GET /p/check/start"});
  EXPECT_EQ(r.err.find("stopped by signal"), std::string::npos) << r.err;
}

TEST_F(RunEndE2e, AStandardOutputThatFailsEndsWithOneInThePingAndTheMetrics) {
  // Both output forms are tried, as the plain result line and the --json object must each notice
  // the failed write.
  for (const bool json : {false, true}) {
    ping_.clear_requests();
    std::vector<std::string> args = {"push", "r.csv", "--kind", "google_sales", "--period", "2024-05"};
    if (json) args.push_back("--json");
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. An exit
    // status of 1 with an error line shows that the program outlives it and still reports its end.
    RunResult r = env_.run_with(args, [](RunOptions& options) { options.stdout_to_closed_pipe = true; });
    EXPECT_EQ(r.status, 1) << json << r.err;
    EXPECT_NE(r.err.find("error: standard output: "), std::string::npos) << r.err;
    EXPECT_EQ(ping_lines(), (std::vector<std::string>{"GET /p/check/start", "POST /p/check/fail"})) << json;
    // A plain if, unlike an ASSERT, lets the metrics check and the --json round still run when a
    // ping is missing.
    if (ping_.requests().size() == 2) {
      EXPECT_TRUE(ping_.requests()[1].body.starts_with("push: exit status 1\n")) << ping_.requests()[1].body;
    }
    EXPECT_EQ(last_exit_status("push"), "1") << json;
  }
}

}  // namespace
}  // namespace tallyhaven
