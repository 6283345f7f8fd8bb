// Every way a run can end, in process from the command line to the exit
// status: the status, the summary's error count, the heartbeat's `ok`, the
// end ping, the metrics' last exit status and the --json object's
// exit_status all tell the same end. Then the texts that reach a ping: what
// a repeating watch says pass after pass, and no secret a service echoes.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "main/dispatch.h"
#include "main/runners.h"
#include "monitor/metrics.h"
#include "support/file_bytes.h"
#include "support/p8_keys.h"
#include "support/recording_agent.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::raw_answer;
using testing::SeenRequest;

constexpr const char* kIngest = "https://ingest.test";
constexpr const char* kAsc = "https://asc.test";
constexpr const char* kPing = "https://ping.test/0f4e-check";
constexpr const char* kToken = "t0ken-secret-26";
const char* const kNoSales = R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date."}]})";

// Standard output that loses every line, as a closed pipe or a full disk.
class LosingConsole final : public Console {
 public:
  void out(std::string_view) override { lost_ = true; }
  void err(std::string_view text) override { err_ += text; }
  bool failed() const override { return lost_; }
  const std::string& err_text() const { return err_; }

 private:
  bool lost_ = false;
  std::string err_;
};

class RunEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    test.env.agents = [this](Service) -> std::unique_ptr<HttpAgent> {
      return std::make_unique<testing::RecordingAgent>(requests, [this](const SeenRequest& r) -> SendOutcome {
        if (on_request) on_request(r);
        const auto* route = testing::longest_prefix_route(routes, r.url);
        if (route == nullptr) return raw_answer(404, "");
        return *route;
      });
    };
    state_path = (dir.path() / "state" / "state.json").string();
    metrics_path = (dir.path() / "tallyhaven.prom").string();
  }
  void TearDown() override { clear_stop_request(); }

  std::string config(bool with_token = true) {
    const std::string key = dir.write("AuthKey.p8", testing::TestKey::ec("P-256").pkcs8_pem());
    return dir.write("collector.toml",
                     "server = \"" + std::string(kIngest) + "\"\n" +
                         (with_token ? "token = \"" + std::string(kToken) + "\"\n" : "") + "state_file = \"" +
                         state_path + "\"\n[monitor]\nping_url = \"" + kPing + "\"\nmetrics_file = \"" +
                         metrics_path + "\"\n[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"" + key +
                         "\"\nvendor_number = \"85012345\"\napi_base = \"" + kAsc + "\"\n");
  }
  int run(std::vector<std::string> args, const std::string& config_path, const Runners& runners = program_runners()) {
    args.insert(args.begin(), {"--config", config_path});
    return run_to_exit_status(test.env, std::move(args), runners);
  }
  std::vector<SeenRequest> sent_to(const std::string& prefix) const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : *requests) {
      if (r.url.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  std::string metric(const std::string& name, const std::string& command) const {
    auto text = testing::read_whole_file(metrics_path);
    if (!text) return "no file";
    auto samples = parse_metric_samples(*text);
    if (!samples) return samples.error();
    for (const MetricSample& s : *samples) {
      if (s.name == name && s.labels.at("command") == command) return s.value;
    }
    return "no sample";
  }

  testing::TempDir dir;
  testing::TestEnv test;
  std::shared_ptr<std::vector<SeenRequest>> requests = std::make_shared<std::vector<SeenRequest>>();
  std::map<std::string, RawResponse> routes;
  std::function<void(const SeenRequest&)> on_request;
  std::string state_path;
  std::string metrics_path;
};

// The "errors N" of the summary line in `body`; -1 without a summary line.
int summary_errors(const std::string& body) {
  const std::size_t done = body.find("done: ");
  if (done == std::string::npos) return -1;
  const std::size_t at = body.find("errors ", done);
  return at == std::string::npos ? -1 : std::stoi(body.substr(at + 7));
}

TEST_F(RunEndings, EveryOutputTellsTheSameEnd) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    int status;
    int summary_errors;                // -1: the run ends before its summary
    std::optional<bool> heartbeat_ok;  // none: no heartbeat is sent
    bool json = true;
    bool token = true;
    bool throwing_runner = false;
  };
  const std::string max_wait = "9223372036854775807";
  const Case cases[] = {
      {"success", [] {}, 0, 0, true},
      {"failed with errors", [&] { routes[std::string(kAsc) + "/v1/apps"] = raw_answer(403, "denied"); }, 1, 1, false},
      {"rejected", [] {}, 2, -1, std::nullopt, true, false},
      // The refusal ends the sync at once, before its heartbeat.
      {"unauthorized", [&] { routes[std::string(kIngest) + "/"] = raw_answer(401, ""); }, 3, -1, std::nullopt},
      {"an exception from a runner", [] {}, 1, -1, std::nullopt, true, true, true},
      {"a 429 asking for 2^63-1 s",
       [&] { routes[std::string(kAsc) + "/v1/salesReports"] = raw_answer(429, "slow", {{"Retry-After", max_wait}}); },
       1, 3, false},  // the day's error, the stop line, and the catalog step left for the next run
      // The sync met no error, but its lines were lost: only the end says so.
      {"a failing standard output", [&] { test.env.console = std::make_shared<LosingConsole>(); }, 1, 0, true, false},
      {"entries that could not be remembered",
       [&] { dir.write("state", "a file where the state folder should be"); }, 1, 1, false},
      {"SIGTERM during a download",
       [&] {
         on_request = [](const SeenRequest& r) {
           if (r.url.find("/v1/salesReports") != std::string::npos) request_stop(SIGTERM);
         };
       },
       143, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests->clear();
    routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
              {std::string(kAsc) + "/v1/salesReports", raw_answer(404, kNoSales)},
              {std::string(kAsc) + "/v1/apps", raw_answer(200, R"({"data":[]})")},
              {"https://ping.test/", raw_answer(200, "OK")}};
    on_request = nullptr;
    std::filesystem::remove_all(dir.path() / "state");
    std::filesystem::remove(metrics_path);
    *test.console = testing::CapturedConsole();
    test.env.console = test.console;
    c.arrange();
    Runners runners = program_runners();
    if (c.throwing_runner) {
      runners.apple_sync = [](const Env&, const RunContext&, const AppleSyncRequest&) -> RunOutcome {
        throw std::runtime_error("boom");
      };
    }
    std::vector<std::string> args = {"apple", "sync", "--days", "2"};
    if (c.json) args.push_back("--json");
    EXPECT_EQ(run(args, config(c.token), runners), c.status);
    clear_stop_request();

    const std::vector<SeenRequest> pings = sent_to("https://ping.test/");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[1].url, c.status == 0 ? std::string(kPing) : std::string(kPing) + "/fail");
    EXPECT_TRUE(pings[1].body.starts_with("apple sync: exit status " + std::to_string(c.status) + "\n"))
        << pings[1].body;
    EXPECT_EQ(summary_errors(pings[1].body), c.summary_errors) << pings[1].body;
    EXPECT_EQ(metric("tallyhaven_collect_last_exit_status", "apple_sync"), std::to_string(c.status));

    const std::vector<SeenRequest> beats = sent_to(std::string(kIngest) + "/api/ingest/v1/heartbeat");
    if (c.heartbeat_ok) {
      ASSERT_EQ(beats.size(), 1u);
      EXPECT_EQ(parse_json_or_null(beats[0].body)["ok"], *c.heartbeat_ok) << beats[0].body;
    } else {
      EXPECT_TRUE(beats.empty());
    }
    if (c.json) {
      Json object = parse_json_or_null(test.console->out_text());
      EXPECT_EQ(object["exit_status"], c.status) << test.console->out_text();
      EXPECT_EQ(object["command"], "apple sync");
    }
  }
}

TEST_F(RunEndings, EntriesThatCouldNotBeRememberedAreTheHeartbeatsStateError) {
  dir.write("state", "a file where the state folder should be");
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {std::string(kAsc) + "/v1/salesReports", raw_answer(404, kNoSales)},
            {std::string(kAsc) + "/v1/apps", raw_answer(200, R"({"data":[]})")}};
  EXPECT_EQ(run({"apple", "sync", "--days", "1"}, config()), 1);
  const std::string& err = test.console->err_text();
  const std::size_t line = err.find("error: 1 entry that the ingest service accepted could not be remembered");
  ASSERT_NE(line, std::string::npos) << err;
  const std::string message = err.substr(line + 7, err.find('\n', line) - line - 7);
  const std::vector<SeenRequest> beats = sent_to(std::string(kIngest) + "/api/ingest/v1/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  const Json beat = parse_json_or_null(beats[0].body);
  EXPECT_EQ(beat["errors"], Json::array({Json{{"message", message}, {"scope", "state"}}})) << beats[0].body;
  EXPECT_NE(test.console->out_text().find("errors 1\n"), std::string::npos) << test.console->out_text();
}

TEST_F(RunEndings, ARepeatingWatchThatCannotRememberFailsEveryPassInPingJsonAndMetrics) {
  dir.write("state", "a file where the state folder should be");
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  const std::string folder = (dir.path() / "in").string();
  dir.write("in/salesreport_202405.csv", "a,b\n");
  int pauses = 0;
  std::vector<std::string> metrics_seen;
  // A new report in each pause; in the second, the token is withdrawn.
  test.env.pause = [&](std::chrono::milliseconds) {
    metrics_seen.push_back(metric("tallyhaven_collect_last_exit_status", "watch"));
    ++pauses;
    dir.write("in/salesreport_20240" + std::to_string(5 + pauses) + ".csv", "c,d\n");
    if (pauses == 2) routes[std::string(kIngest) + "/"] = raw_answer(401, "");
  };
  EXPECT_EQ(run({"watch", folder, "--every", "1", "--json"}, config()), 3);
  EXPECT_EQ(metrics_seen, (std::vector<std::string>{"1", "1"}));
  std::vector<int> statuses;
  const std::string& out = test.console->out_text();
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    statuses.push_back(parse_json_or_null(out.substr(start, end - start))["exit_status"].get<int>());
  }
  EXPECT_EQ(statuses, (std::vector<int>{1, 1, 3})) << out;
  std::vector<std::string> ends;
  for (const SeenRequest& r : sent_to("https://ping.test/")) {
    if (r.method == "POST") ends.push_back(r.url.substr(std::string(kPing).size()) + " " + r.body.substr(0, r.body.find('\n')));
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"/fail watch: exit status 1", "/fail watch: exit status 1",
                                            "/fail watch: exit status 3"}));
  // Each pass says it again: it is that pass's outcome.
  const std::string& err = test.console->err_text();
  std::size_t said = 0;
  for (std::size_t at = err.find("could not be remembered"); at != std::string::npos;
       at = err.find("could not be remembered", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 2u) << err;
}

// Standard error that loses every line; standard output is kept.
class LosingErrors final : public Console {
 public:
  void out(std::string_view text) override { out_ += text; }
  void err(std::string_view) override { lost_ = true; }
  bool failed() const override { return lost_; }
  const std::string& out_text() const { return out_; }

 private:
  bool lost_ = false;
  std::string out_;
};

TEST_F(RunEndings, APassOfAWatchWhoseLinesWereLostTellsTheSameStatusInJsonPingAndMetrics) {
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  const std::string folder = (dir.path() / "in").string();
  dir.write("in/salesreport_202405.csv", "a,b\n");
  auto console = std::make_shared<LosingErrors>();
  test.env.console = console;
  std::vector<std::string> metrics_seen;
  // --verbose's request lines are lost in the first pass; the token is
  // withdrawn in the pause, which ends the watch.
  test.env.pause = [&](std::chrono::milliseconds) {
    metrics_seen.push_back(metric("tallyhaven_collect_last_exit_status", "watch"));
    routes[std::string(kIngest) + "/"] = raw_answer(401, "");
    dir.write("in/salesreport_202406.csv", "c,d\n");
  };
  EXPECT_EQ(run({"watch", folder, "--every", "1", "--json", "--verbose"}, config()), 3);
  ASSERT_EQ(metrics_seen, (std::vector<std::string>{"1"}));
  const std::string& out = console->out_text();
  const std::size_t end = out.find('\n');
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_EQ(parse_json_or_null(out.substr(0, end))["exit_status"], 1) << out;
  const std::vector<SeenRequest> pings = sent_to("https://ping.test/");
  ASSERT_GE(pings.size(), 2u);
  EXPECT_EQ(pings[1].url, std::string(kPing) + "/fail");
}

TEST_F(RunEndings, ARepeatingWatchStoppedInItsPauseEndsWithAFailPingOfItsOwn) {
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  const std::string folder = (dir.path() / "in").string();
  dir.write("in/salesreport_202405.csv", "a,b\n");
  int pauses = 0;
  test.env.pause = [&](std::chrono::milliseconds) {
    ++pauses;
    request_stop(SIGTERM);
  };
  EXPECT_EQ(run({"watch", folder, "--every", "5", "--json"}, config()), 143);
  std::vector<std::string> urls;
  for (const SeenRequest& r : sent_to("https://ping.test/")) urls.push_back(r.method + " " + r.url);
  // The pass that ended, then the stop: no start ping for a pass that never began.
  EXPECT_EQ(urls, (std::vector<std::string>{"GET " + std::string(kPing) + "/start", "POST " + std::string(kPing),
                                            "POST " + std::string(kPing) + "/fail"}));
  const std::vector<SeenRequest> pings = sent_to("https://ping.test/");
  ASSERT_EQ(pings.size(), 3u);
  EXPECT_TRUE(pings[2].body.starts_with("watch: exit status 143\nerror: stopped by signal SIGTERM")) << pings[2].body;
  EXPECT_EQ(metric("tallyhaven_collect_last_exit_status", "watch"), "143");
  const std::string& out = test.console->out_text();
  const std::size_t first_end = out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  Json stop = parse_json_or_null(out.substr(first_end + 1));
  EXPECT_EQ(stop["exit_status"], 143) << out;
  EXPECT_EQ(stop["result"], nullptr);
  ASSERT_EQ(stop["errors"].size(), 1u) << out;
  EXPECT_TRUE(stop["errors"][0].get<std::string>().starts_with("stopped by signal SIGTERM")) << out;
  // The pause was cut short: one minute of the five, then the end.
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(sent_to(std::string(kIngest) + "/").size(), 1u);
}

TEST_F(RunEndings, ATokenThatAServiceEchoesIsRedactedEverywhere) {
  routes = {{std::string(kIngest) + "/",
             raw_answer(400, std::string(R"({"error":"bad request: Authorization: Bearer )") + kToken + "\"}")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  const std::string report = dir.write("report.csv", "a,b\n");
  for (const bool json : {false, true}) {
    *test.console = testing::CapturedConsole();
    requests->clear();
    std::vector<std::string> args = {"push", report, "--kind", "google_sales", "--period", "2024-05"};
    if (json) args.push_back("--json");
    EXPECT_EQ(run(args, config()), 1);
    const std::string& both = test.console->merged_text();
    EXPECT_EQ(both.find(kToken), std::string::npos) << both;
    EXPECT_NE(both.find("Authorization: [redacted]"), std::string::npos) << both;
    const std::vector<SeenRequest> pings = sent_to("https://ping.test/");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[1].body.find(kToken), std::string::npos) << pings[1].body;
    EXPECT_NE(pings[1].body.find("Authorization: [redacted]"), std::string::npos) << pings[1].body;
  }
}

TEST_F(RunEndings, AnAppStoreTokenThatAServiceEchoesIsRedactedToo) {
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  on_request = [this](const SeenRequest& r) {
    if (!r.url.starts_with(kAsc)) return;
    // The answer repeats the request's credential.
    routes[std::string(kAsc) + "/"] = raw_answer(400, "{\"errors\":[{\"detail\":\"" + r.header("Authorization") + "\"}]}");
  };
  EXPECT_EQ(run({"apple", "finance", "--month", "2024-05"}, config()), 1);
  std::string credential;
  for (const SeenRequest& r : *requests) {
    if (r.url.starts_with(kAsc)) credential = r.header("Authorization").substr(7);
  }
  ASSERT_GT(credential.size(), 20u);
  EXPECT_EQ(test.console->err_text().find(credential), std::string::npos) << test.console->err_text();
  for (const SeenRequest& ping : sent_to("https://ping.test/")) EXPECT_EQ(ping.body.find(credential), std::string::npos);
}

TEST_F(RunEndings, VerboseLinesAreNeitherRecordedNorCounted) {
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")},
            {"https://ping.test/", raw_answer(200, "OK")}};
  const std::string report = dir.write("report.csv", "a,b\n");
  EXPECT_EQ(run({"push", report, "--kind", "google_sales", "--period", "2024-05", "--verbose", "--json"}, config()), 0);
  EXPECT_NE(test.console->err_text(), "");  // the request lines
  const std::vector<SeenRequest> pings = sent_to("https://ping.test/");
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[1].body, "push: exit status 0\ngoogle_sales 2024-05: stored (rows -)\n");
  Json object = parse_json_or_null(test.console->out_text());
  EXPECT_EQ(object["errors"], Json::array());
  EXPECT_EQ(object["warnings"], Json::array());
  EXPECT_EQ(metric("tallyhaven_collect_last_errors", "push"), "0");
}

TEST_F(RunEndings, AWatchOfOnePassShowsNoClockTime) {
  routes = {{std::string(kIngest) + "/", raw_answer(200, R"({"status":"stored"})")}};
  const std::string folder = (dir.path() / "in").string();
  dir.write("in/salesreport_202405.csv", "a,b\n");
  for (const std::vector<std::string>& every : {std::vector<std::string>{}, std::vector<std::string>{"--every", "0"}}) {
    *test.console = testing::CapturedConsole();
    std::filesystem::remove_all(dir.path() / "state");
    std::vector<std::string> args = {"watch", folder};
    args.insert(args.end(), every.begin(), every.end());
    EXPECT_EQ(run(args, config()), 0) << test.console->err_text();
    const std::string& out = test.console->out_text();
    const std::size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_TRUE(out.substr(last + 1).starts_with("watch " + folder + ": pushed 1")) << out;
  }
}

TEST_F(RunEndings, JsonNamesTheCommandOfALineRefusedBeforeItsChecks) {
  const std::string missing = (dir.path() / "nowhere.toml").string();
  struct Case {
    std::vector<std::string> args;
    Json command;
  };
  const Case cases[] = {
      {{"apple", "sync", "--json"}, "apple sync"},
      {{"--json", "google", "sync"}, "google sync"},
      {{"watch", "--json"}, "watch"},
      {{"frobnicate", "--json"}, nullptr},
      {{"apple", "frob", "--json"}, nullptr},
  };
  for (const Case& c : cases) {
    *test.console = testing::CapturedConsole();
    EXPECT_EQ(run(c.args, missing), 2);
    Json object = parse_json_or_null(test.console->out_text());
    EXPECT_EQ(object["command"], c.command) << test.console->out_text();
    EXPECT_EQ(object["exit_status"], 2);
    EXPECT_EQ(object["errors"].size(), 1u);
  }
}

TEST_F(RunEndings, JsonOfInitGivesWhatItWrote) {
  const std::string path = (dir.path() / "new" / "collector.toml").string();
  EXPECT_EQ(run_to_exit_status(test.env, {"--json", "--config", path, "init"}, program_runners()), 0);
  Json object = parse_json_or_null(test.console->out_text());
  EXPECT_EQ(object["command"], "init");
  EXPECT_EQ(object["exit_status"], 0);
  EXPECT_EQ(object["result"], (Json{{"config_path", path}, {"written", true}}));

  *test.console = testing::CapturedConsole();
  EXPECT_EQ(run_to_exit_status(test.env, {"--json", "--config", path, "init"}, program_runners()), 2);
  object = parse_json_or_null(test.console->out_text());
  EXPECT_EQ(object["command"], "init");
  EXPECT_EQ(object["result"], (Json{{"config_path", path}, {"written", false}}));
  ASSERT_EQ(object["errors"].size(), 1u);
  EXPECT_NE(object["errors"][0].get<std::string>().find("exists already"), std::string::npos) << object;
}

}  // namespace
}  // namespace tallyhaven
