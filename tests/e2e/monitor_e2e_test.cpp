// The monitoring of a run from end to end: the real program pings a local
// HTTPS monitor, writes its --json object alone on standard output and its
// metrics file, and `check` connects to the monitor without a request.

#include <gtest/gtest.h>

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
using testing::RunResult;

// Goes into the config as the ingest token. The tests search the pings for this exact text, so it
// must be a string that could not turn up there by chance.
constexpr const char* kToken = "t0ken-e2e-secret";

// Each test starts with two new servers, one for the reports and one as the monitor, and its own
// home folder. SetUp writes no config, so a test must call write_config() before it runs the
// program.
class MonitorE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ping_.set_default(testing::answer(200, "OK"));
    ingest_.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"rows":2,"status":"stored"})")});
    env_.write_work_file("r.csv", "a,b\n1,2\n");
  }
  void write_config(const std::string& monitor) {
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"" + kToken + "\"\n" + monitor);
  }
  std::string monitor_table() const {
    return "[monitor]\nping_url = \"" + ping_.url() + "/p/uuid-1\"\nmetrics_file = \"" + metrics_path() + "\"\n";
  }
  std::string metrics_path() const { return (env_.home() / "tallyhaven.prom").string(); }
  // The fixed kind and period give the "google_sales 2024-05" that the tests expect in the output;
  // extra options go after them.
  RunResult push(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"push", "r.csv", "--kind", "google_sales", "--period", "2024-05"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env_.run(args);
  }

  HttpsServer ingest_;
  HttpsServer ping_;
  E2eEnv env_;
};

TEST_F(MonitorE2e, APushIsPingedMeasuredAndToldAsJson) {
  write_config(monitor_table());
  RunResult r = push({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  // The whole of standard output is parsed, not a part cut out of it, so a stray line around the
  // object would make the checks below fail.
  Json object = parse_json_or_null(r.out);
  EXPECT_EQ(object["command"], "push");
  EXPECT_EQ(object["exit_status"], 0);
  EXPECT_EQ(object["result"]["rows"], 2);

  auto pings = ping_.requests();
  // An ASSERT, since the lines below index both pings and must not run with fewer.
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0].method + " " + pings[0].target, "GET /p/uuid-1/start");
  EXPECT_EQ(pings[1].method + " " + pings[1].target, "POST /p/uuid-1");
  // The body is the exit status line, then the line that a push without --json writes to standard
  // output.
  EXPECT_EQ(pings[1].body, "push: exit status 0\ngoogle_sales 2024-05: stored (rows 2)\n");
  for (const auto& ping : pings) {
    for (const auto& [name, value] : ping.headers) EXPECT_EQ(value.find(kToken), std::string::npos) << name;
    EXPECT_EQ(ping.body.find(kToken), std::string::npos);
  }

  auto text = testing::read_whole_file(metrics_path());
  ASSERT_TRUE(text) << text.error();
  auto samples = parse_metric_samples(*text);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(samples->size(), 6u);
  // The line end is part of the search, so the value must be exactly 0.
  EXPECT_NE(text->find("tallyhaven_collect_last_exit_status{command=\"push\"} 0\n"), std::string::npos) << *text;
}

TEST_F(MonitorE2e, ARefusedTokenEndsWithTheFailPingAndItsErrorLine) {
  write_config(monitor_table());
  // Takes the place of the "stored" answer from SetUp, so it must come before the push.
  ingest_.script("POST", "/api/ingest/v1/report", {testing::answer(401, "")});
  RunResult r = push({"--json"});
  EXPECT_EQ(r.status, 3);
  auto pings = ping_.requests();
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0].method + " " + pings[0].target, "GET /p/uuid-1/start");
  EXPECT_EQ(pings[1].method + " " + pings[1].target, "POST /p/uuid-1/fail");
  // Compared with what this run wrote to standard error, so the ping must carry that text
  // unchanged after the status line.
  EXPECT_EQ(pings[1].body, "push: exit status 3\n" + r.err);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  for (const auto& ping : pings) {
    EXPECT_FALSE(ping.has_header("Authorization"));
    for (const auto& [name, value] : ping.headers) EXPECT_EQ(value.find(kToken), std::string::npos) << name;
    EXPECT_EQ(ping.body.find(kToken), std::string::npos);
  }
  Json object = parse_json_or_null(r.out);
  EXPECT_EQ(object["exit_status"], 3);
  EXPECT_EQ(object["errors"].size(), 1u) << r.out;
  auto text = testing::read_whole_file(metrics_path());
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("tallyhaven_collect_last_exit_status{command=\"push\"} 3\n"), std::string::npos) << *text;
  // The home folder is new, so no earlier push has succeeded and the timestamp stays 0.
  EXPECT_NE(text->find("tallyhaven_collect_last_success_timestamp_seconds{command=\"push\"} 0\n"),
            std::string::npos)
      << *text;
}

TEST_F(MonitorE2e, AMonitorThatIsDownOrFailingNeverChangesTheExitStatus) {
  std::string gone_url;
  {
    // The inner scope ends the server but keeps its URL, which leaves an address where nothing
    // listens.
    HttpsServer gone;
    gone_url = gone.url();
  }
  HttpsServer failing;
  failing.set_default(testing::answer(500, "oops", {{"Retry-After", "0"}}));
  for (const std::string& url : {gone_url, failing.url()}) {
    write_config("[monitor]\nping_url = \"" + url + "/p/uuid-1\"\n");
    RunResult r = push();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "google_sales 2024-05: stored (rows 2)\n");
    EXPECT_TRUE(r.err.starts_with("warning: ping start to 127.0.0.1:")) << r.err;
    // One warning line for the start ping and one for the ping at the end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err.find("uuid-1"), std::string::npos) << r.err;
  }
  // The first round went to the server that is gone, so both requests come from the second: start
  // and end, with no retry after the 500.
  EXPECT_EQ(failing.requests().size(), 2u);  // one try each
}

TEST_F(MonitorE2e, ADryRunWithJsonWritesTheObjectAloneAndPingsNothing) {
  write_config(monitor_table());
  RunResult r = push({"--dry-run", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(parse_json_or_null(r.out)["dry_run"], true);
  EXPECT_TRUE(ping_.requests().empty());
  EXPECT_TRUE(ingest_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(metrics_path()));
}

TEST_F(MonitorE2e, CheckConnectsToTheMonitorWithoutARequest) {
  write_config(monitor_table());
  // --verbose wraps the agents in its request log, which passes the
  // connect on like any other call.
  for (const std::string& verbose : {"--quiet", "--verbose", "-v"}) {
    RunResult logged = env_.run({"check", verbose});
    EXPECT_EQ(logged.status, 0) << verbose << "\n" << logged.out << logged.err;
    if (verbose != "--quiet") {
      EXPECT_NE(logged.out.find("  ok   ping URL host 127.0.0.1:" + std::to_string(ping_.port())), std::string::npos)
          << verbose << "\n" << logged.out;
    } else {
      EXPECT_EQ(logged.out, "") << "a check that passed says nothing under --quiet";
    }
  }
  // The three runs above probed the ingest server too; without this the count of one below would
  // include them. The monitor's requests are not cleared, so its check covers all four runs.
  ingest_.clear_requests();
  RunResult r = env_.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  ok   ping URL host 127.0.0.1:" + std::to_string(ping_.port()) +
                       " connects (no ping sent)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(ping_.requests().empty());
  // The ingest server gets its one probe, a GET that stores nothing.
  ASSERT_EQ(ingest_.requests().size(), 1u);
  EXPECT_EQ(ingest_.requests()[0].method, "GET");

  std::string gone_url;
  {
    HttpsServer gone;
    gone_url = gone.url();
  }
  write_config("[monitor]\nping_url = \"" + gone_url + "/p/uuid-1\"\n");
  // Here a dead monitor gives status 1, while a push with the same config still ends with 0.
  r = env_.run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  FAIL ping URL host 127.0.0.1:"), std::string::npos) << r.out;
}

TEST_F(MonitorE2e, APingUrlMustBeHttps) {
  write_config("[monitor]\nping_url = \"http://hc.example/p\"\n");
  RunResult r = push();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: config " + (env_.home() / ".config/tallyhaven/collector.toml").string() +
                       ": [monitor] ping_url must start with https:// (line 4)\n");
  // The config is refused before the report is sent.
  EXPECT_TRUE(ingest_.requests().empty());
}

}  // namespace
}  // namespace tallyhaven
