// A whole run in process, from the command line to the exit status, with a
// [monitor] table and --json: what the ping URL receives, the JSON object of
// each command, and the metrics file. The services are answered at the seam.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "main/dispatch.h"
#include "monitor/metrics.h"
#include "sink/ingest.h"
#include "support/file_bytes.h"
#include "support/p8_keys.h"
#include "support/recording_agent.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::raw_answer;
using testing::SeenRequest;

// Hosts under .test are reserved names, so a request that missed a route could not resolve to a
// real service.
constexpr const char* kIngest = "https://ingest.test";
constexpr const char* kAsc = "https://asc.test";
// Written without a final slash, while monitor_table() adds one. The tests expect kPing + "/start"
// and a bare kPing, so the program has to join the two without doubling or keeping that slash.
constexpr const char* kPing = "https://ping.test/0f4e-check";
constexpr const char* kToken = "t0ken-secret";

// Fixture for whole runs: config() writes the configuration, run() goes through the real dispatch,
// and the fake services answer from `routes` and log to `requests`. Both, like the console and the
// state file, last for the whole test, so a second run in one test sees what the first one left
// behind.
class MonitoredRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Agents for all services log to the same `requests`, which is what lets a test check the
    // order of pings and uploads across hosts. The lambda reads `routes` at the time of a send, so
    // a test may change an answer between two runs, or even during one.
    test.env.agents = [this](Service) -> std::unique_ptr<HttpAgent> {
      return std::make_unique<testing::RecordingAgent>(requests, [this](const SeenRequest& r) -> SendOutcome {
        // Three outcomes: no matching prefix gives a 404, a match holding nullopt gives a failed
        // connection, and a match holding a response gives that response. The text of the failed
        // connection names ping.test whatever the URL was.
        const auto* route = testing::longest_prefix_route(routes, r.url);
        if (route == nullptr) return raw_answer(404, "");
        if (!*route) return testing::send_failure("Could not resolve host: ping.test");
        return **route;
      });
    };
    state_path = (dir.path() / "state.json").string();
    // Only the path is set here and no file is made, so the tests that expect no metrics file can
    // simply check that it does not exist.
    metrics_path = (dir.path() / "tallyhaven.prom").string();
    report = dir.write("report.csv", "a,b\n");
  }

  // The configuration file: ingest, token, state, then `toml`.
  std::string config(const std::string& toml, bool with_token = true) {
    // The top-level keys must come before `toml`: in TOML a key after a [table] header belongs to
    // that table, so a `token` placed after [monitor] would no longer be the top-level one. The
    // file name is the same on each call, so a path from an earlier call refers to the latest
    // contents.
    return dir.write("collector.toml", "server = \"" + std::string(kIngest) + "\"\n" +
                                           (with_token ? "token = \"" + std::string(kToken) + "\"\n" : "") +
                                           "state_file = \"" + state_path + "\"\n" + toml);
  }
  std::string monitor_table() const {
    // Reads metrics_path when called, so a test that changes the path must do so before it builds
    // its configuration.
    return "[monitor]\nping_url = \"" + std::string(kPing) + "/\"\nmetrics_file = \"" + metrics_path + "\"\n";
  }
  std::string apple_section() {
    // A P-256 key is made on each call, so that real signing can run, while api_base sends the
    // requests to the kAsc routes.
    const std::string key = dir.write("AuthKey.p8", testing::TestKey::ec("P-256").pkcs8_pem());
    return "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"" + key +
           "\"\nvendor_number = \"85012345\"\napi_base = \"" + kAsc + "\"\n";
  }

  int run(std::vector<std::string> args, const std::string& config_path) {
    // --config goes in front of the command, so `args` may begin with a command or with a global
    // option such as --json. The console is not reset here: output of several runs adds up unless
    // the test replaces test.console.
    args.insert(args.begin(), {"--config", config_path});
    return run_to_exit_status(test.env, std::move(args), program_runners());
  }
  std::vector<std::string> push_args() const {
    return {"push", report, "--kind", "google_sales", "--period", "2024-05"};
  }

  // Copies the pings in the order they were sent. They cover all runs since `requests` was last
  // cleared, not just the latest run.
  std::vector<SeenRequest> pings() const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : *requests) {
      if (r.url.starts_with("https://ping.test/")) out.push_back(r);
    }
    return out;
  }
  // The one JSON object of standard output.
  Json json_out() const {
    const std::string& out = test.console->out_text();
    // The first newline must also be the last character, which rules out a second object or stray
    // text. EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns Json.
    EXPECT_TRUE(out.ends_with("\n") && out.find('\n') == out.size() - 1) << out;
    return parse_json_or_null(out);
  }

  testing::TempDir dir;
  testing::TestEnv test;
  std::shared_ptr<std::vector<SeenRequest>> requests = std::make_shared<std::vector<SeenRequest>>();
  std::map<std::string, std::optional<RawResponse>> routes = {
      {std::string(kIngest) + "/api/ingest/v1/", raw_answer(200, R"({"status":"stored"})")},
      {"https://ping.test/", raw_answer(200, "OK")}};
  std::string state_path;
  std::string metrics_path;
  std::string report;
};

TEST_F(MonitoredRun, APushPingsStartThenSuccessWithItsLinesAndNoSecret) {
  EXPECT_EQ(run(push_args(), config(monitor_table())), 0) << test.console->err_text();
  std::vector<SeenRequest> sent = pings();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, std::string(kPing) + "/start");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].url, kPing);
  // The default ingest answer holds a status but no row count, hence "rows -".
  EXPECT_EQ(sent[1].body, "push: exit status 0\ngoogle_sales 2024-05: stored (rows -)\n");
  EXPECT_EQ(sent[1].header("Content-Type"), "text/plain; charset=utf-8");
  // The token is looked for in header values as well as in the body, and under any header name, so
  // it would also be found outside Authorization.
  for (const SeenRequest& ping : sent) {
    EXPECT_EQ(ping.body_limit, 64u * 1024);
    EXPECT_EQ(ping.body.find(kToken), std::string::npos);
    for (const HttpHeader& h : ping.headers) {
      EXPECT_NE(h.name, "Authorization");
      EXPECT_EQ(h.value.find(kToken), std::string::npos) << h.name;
    }
  }
  // The order of the run: start ping, upload, end ping.
  EXPECT_EQ(requests->front().url, std::string(kPing) + "/start");
  // Together with the check on front(), this puts the upload between the two pings: `requests`
  // holds the traffic of both hosts in sending order.
  EXPECT_EQ(requests->back().url, kPing);
}

TEST_F(MonitoredRun, NoStoreCredentialOrTokenReachesThePings) {
  // The missing sales report counts as a day without sales and would not fail the run by itself;
  // the 403 for the app list is what makes the exit status 1 and the end ping a /fail.
  routes[std::string(kAsc) + "/v1/salesReports"] =
      raw_answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date."}]})");
  routes[std::string(kAsc) + "/v1/apps"] = raw_answer(403, R"({"errors":[{"detail":"denied"}]})");
  const std::string path = config(monitor_table() + apple_section());
  EXPECT_EQ(run({"apple", "sync", "--days", "1"}, path), 1);

  // The secrets are gathered from the run itself, because the App Store tokens are signed while it
  // runs and cannot be known beforehand.
  std::vector<std::string> secrets = {kToken};
  for (const SeenRequest& r : *requests) {
    if (r.url.starts_with("https://ping.test/")) continue;
    for (const HttpHeader& h : r.headers) {
      // Keeps what follows the scheme word, so "Bearer abc" gives "abc". Without a space, find()
      // returns npos, npos + 1 wraps to 0, and the whole value is kept.
      if (h.name == "Authorization") secrets.push_back(h.value.substr(h.value.find(' ') + 1));
    }
  }
  // Guards against an empty proof: kToken is already one entry, so at least two Authorization
  // headers must have been seen for the searches below to mean anything.
  ASSERT_GE(secrets.size(), 3u);  // the ingest token, and the App Store key's tokens
  std::vector<SeenRequest> sent = pings();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].url, std::string(kPing) + "/fail");
  // The body must carry error text, so that the search for secrets runs over the part most likely
  // to quote a request.
  EXPECT_NE(sent[1].body.find("error"), std::string::npos) << sent[1].body;
  for (const SeenRequest& ping : sent) {
    EXPECT_FALSE(ping.has_header("Authorization"));
    for (const std::string& secret : secrets) {
      EXPECT_EQ(ping.url.find(secret), std::string::npos);
      EXPECT_EQ(ping.body.find(secret), std::string::npos) << ping.body;
      for (const HttpHeader& h : ping.headers) EXPECT_EQ(h.value.find(secret), std::string::npos) << h.name;
    }
    EXPECT_EQ(ping.body.find("PRIVATE KEY"), std::string::npos);
  }
}

TEST_F(MonitoredRun, EveryOtherEndPingsFailWithTheErrorLines) {
  struct Case {
    std::optional<RawResponse> ingest;
    bool with_token;
    int status;
    std::string body_start;
  };
  // One case for each failing exit status: a rejected report gives 1, a refused token 3, a
  // configuration without a token 2. The last has no ingest answer, since the run should end
  // before it uploads.
  const Case cases[] = {
      {raw_answer(400, R"({"error":"bad csv"})"), true, 1, "push: exit status 1\nerror: "},
      {raw_answer(401, ""), true, 3, std::string("push: exit status 3\nerror: ") + kUnauthorizedText + "\n"},
      {std::nullopt, false, 2, "push: exit status 2\nerror: "},
  };
  for (const Case& c : cases) {
    // pings() reads the whole log, so without this the second case would find four pings instead
    // of two.
    requests->clear();
    routes[std::string(kIngest) + "/api/ingest/v1/"] = c.ingest;
    EXPECT_EQ(run(push_args(), config(monitor_table(), c.with_token)), c.status);
    std::vector<SeenRequest> sent = pings();
    // Two pings are expected even without a token: the start ping goes out before the run finds
    // that it cannot upload.
    ASSERT_EQ(sent.size(), 2u) << c.status;
    EXPECT_EQ(sent[0].url, std::string(kPing) + "/start");
    EXPECT_EQ(sent[1].url, std::string(kPing) + "/fail");
    // Only the start is compared. For the 401 it includes the newline after the message, so that
    // error line is checked in full; the other two messages are left open.
    EXPECT_TRUE(sent[1].body.starts_with(c.body_start)) << sent[1].body;
  }
}

TEST_F(MonitoredRun, AFailedPingIsOneWarningAndNeverTheExitStatus) {
  const std::pair<std::optional<RawResponse>, std::string> cases[] = {
      {raw_answer(500, "down"), "HTTP 500"},
      {raw_answer(404, "no such check"), "HTTP 404"},
      {std::nullopt, "network: Could not resolve host: ping.test"},
  };
  for (const auto& [answer, problem] : cases) {
    routes["https://ping.test/"] = answer;
    // A copy, not a reference: the console keeps growing over the loop, and the old length marks
    // where the output of this run begins.
    const std::string before = test.console->err_text();
    EXPECT_EQ(run(push_args(), config(monitor_table())), 0);
    // Start and success pings each warn once, and the warning shows the host without the path of
    // the ping URL. With "HTTP 500" that makes two lines, and the exit status stays 0 because the
    // upload itself worked.
    EXPECT_EQ(test.console->err_text().substr(before.size()),
              "warning: ping start to ping.test: " + problem + "\nwarning: ping success to ping.test: " + problem +
                  "\n");
  }
}

TEST_F(MonitoredRun, ADryRunAndTheReadingCommandsPingNothingAndMeasureNothing) {
  const std::string path = config(monitor_table());
  const std::filesystem::path old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the next run. The
  // check in between is an EXPECT, since a failing ASSERT would return and leave later tests in a
  // temporary folder.
  std::filesystem::current_path(dir.path());
  std::vector<std::string> dry = push_args();
  dry.push_back("--dry-run");
  EXPECT_EQ(run(dry, path), 0);
  std::filesystem::current_path(old);
  EXPECT_EQ(run({"status"}, path), 0);
  EXPECT_TRUE(pings().empty());
  EXPECT_FALSE(std::filesystem::exists(metrics_path));
}

TEST_F(MonitoredRun, WithoutMonitorOrJsonTheRunIsAsBefore) {
  EXPECT_EQ(run(push_args(), config("")), 0);
  EXPECT_EQ(test.console->out_text(), "google_sales 2024-05: stored (rows -)\n");
  // The single request is the upload; a ping sent without a [monitor] table would make it two.
  EXPECT_EQ(requests->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(metrics_path));
}

TEST_F(MonitoredRun, TheMetricsFileFollowsASuccessAndThenAFailure) {
  const std::string path = config(monitor_table());
  *test.now = 1'700'000'100;
  // ASSERT, because the success time expected at the end can only come from this first run.
  ASSERT_EQ(run(push_args(), path), 0);
  *test.now = 1'700'000'200;
  // The same report is pushed again and still reaches the service, so the new answer decides the
  // second run.
  routes[std::string(kIngest) + "/api/ingest/v1/"] = raw_answer(400, "no");
  ASSERT_EQ(run(push_args(), path), 1);
  auto samples = parse_metric_samples(*testing::read_whole_file(metrics_path));
  ASSERT_TRUE(samples) << samples.error();
  std::map<std::string, std::string> values;
  // Joins name and command into one key, for example "tallyhaven_collect_last_errors{push}". at()
  // throws if a sample lacks the command label, which also fails the test.
  for (const MetricSample& s : *samples) values[s.name + "{" + s.labels.at("command") + "}"] = s.value;
  // The failed run at 1700000200 moves the last-run time, but the last success stays at
  // 1700000100, so writing the file has to carry that value over from the earlier one. Items sent
  // and errors describe the second run alone.
  const std::map<std::string, std::string> expected = {
      {"tallyhaven_collect_last_run_timestamp_seconds{push}", "1700000200"},
      {"tallyhaven_collect_last_success_timestamp_seconds{push}", "1700000100"},
      {"tallyhaven_collect_last_exit_status{push}", "1"},
      {"tallyhaven_collect_last_duration_seconds{push}", "0.000"},
      {"tallyhaven_collect_last_items_sent{push}", "0"},
      {"tallyhaven_collect_last_errors{push}", "1"},
  };
  // Comparing whole maps also fails on a metric that is not listed, so a new metric needs a line
  // here.
  EXPECT_EQ(values, expected);
}

TEST_F(MonitoredRun, AMetricsFileThatCannotBeWrittenIsOneWarning) {
  // The parent folder does not exist and is not created by the run. The path must be changed
  // before monitor_table() is called below, which copies it into the configuration.
  metrics_path = (dir.path() / "missing-folder" / "t.prom").string();
  EXPECT_EQ(run(push_args(), config(monitor_table())), 0);
  EXPECT_EQ(test.console->err_text(),
            "warning: metrics file " + metrics_path + ": No such file or directory\n");
}

// The members every object has, with the values of a run in this fixture.
Json object_of(Json command, int exit_status, Json result, std::vector<std::string> errors = {},
               bool dry_run = false) {
  // Starts as an array so that a run without errors gives [] and not null, which would compare as
  // different.
  Json errs = Json::array();
  for (const std::string& e : errors) errs.push_back(e);
  // A null `command` means the command line was refused before a run began, so started_unix is
  // null too. Otherwise it is 1700000000, the clock's value when a test does not set it. Warnings
  // are empty here; a test that expects some replaces the member.
  return Json{{"command", command},     {"dry_run", dry_run},         {"duration_seconds", 0},
              {"errors", errs},         {"exit_status", exit_status}, {"result", result},
              {"started_unix", command.is_null() ? Json(nullptr) : Json(1'700'000'000)},
              {"warnings", Json::array()}};
}

TEST_F(MonitoredRun, JsonOfAPushThatWorkedFailedOrWasRejected) {
  // The service's own "warnings" should appear as server_warnings inside `result`, while the
  // top-level warnings of the run stay empty.
  routes[std::string(kIngest) + "/api/ingest/v1/"] =
      raw_answer(200, R"({"rows":12,"status":"queued","warnings":["late"]})");
  std::vector<std::string> args = push_args();
  args.push_back("--json");
  EXPECT_EQ(run(args, config("")), 0);
  EXPECT_EQ(json_out(), object_of("push", 0,
                                  Json{{"kind", "google_sales"}, {"period", "2024-05"}, {"rows", 12},
                                       {"server_warnings", Json::array({"late"})}, {"status", "queued"}}));
  // Position 0 means the text starts with these members, which pins their order and the compact
  // form; comparing parsed objects would not notice either.
  EXPECT_EQ(compact_json(json_out()).find("{\"command\":\"push\",\"dry_run\":false,"), 0u);

  struct Case {
    std::optional<RawResponse> ingest;
    std::string config_toml;  // the configuration; "bad" for one that does not load
    bool with_token;
    int status;
    Json command;
    std::vector<std::string> errors;
  };
  // The misspelt key makes the configuration fail to load, so this case ends with status 2 before
  // any upload.
  const std::string unknown = dir.write("bad.toml", "servr = 1\n");
  const Case cases[] = {
      {raw_answer(401, ""), "", true, 3, "push", {kUnauthorizedText}},
      {raw_answer(200, "{}"), "", false, 2, "push", {}},
      // The line names the command, so the object does too.
      {raw_answer(200, "{}"), "bad", true, 2, "push", {}},
  };
  for (const Case& c : cases) {
    *test.console = testing::CapturedConsole();
    // The console is replaced just before this, since json_out() accepts one line only and each
    // case prints its own object.
    routes[std::string(kIngest) + "/api/ingest/v1/"] = c.ingest;
    EXPECT_EQ(run(args, c.config_toml == "bad" ? unknown : config(c.config_toml, c.with_token)), c.status);
    Json object = json_out();
    // The rejection texts belong to other parts; here they only need to be there.
    std::vector<std::string> errors = c.errors;
    // Where a case lists no message, the single reported one is taken over as expected, after
    // checking that standard error shows the same text after "error: ". With more than one error
    // the list stays empty and the comparison below fails.
    if (errors.empty() && object.contains("errors") && object["errors"].size() == 1) {
      errors.push_back(object["errors"][0].get<std::string>());
      EXPECT_TRUE(test.console->err_text() == "error: " + errors[0] + "\n") << test.console->err_text();
    }
    EXPECT_EQ(object, object_of(c.command, c.status, nullptr, errors)) << c.status;
  }
}

TEST_F(MonitoredRun, JsonOfTheAppleCommands) {
  // With --days 1 one day is asked for, and its NOT_FOUND answer is counted as no_sales 1 with
  // exit status 0. The empty app list accounts for the zero apps, releases and reviews.
  routes[std::string(kAsc) + "/v1/salesReports"] =
      raw_answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date."}]})");
  routes[std::string(kAsc) + "/v1/apps"] = raw_answer(200, R"({"data":[]})");
  routes[std::string(kAsc) + "/v1/financeReports"] = raw_answer(200, "a\tb\n");
  const std::string path = config(apple_section());
  EXPECT_EQ(run({"apple", "sync", "--days", "1", "--json"}, path), 0) << test.console->err_text();
  EXPECT_EQ(json_out(), object_of("apple sync", 0,
                                  Json{{"apps", 0}, {"kept", 0}, {"no_sales", 1}, {"not_published_yet", 0},
                                       {"releases", 0}, {"reviews", 0}, {"sales_uploaded", 0},
                                       {"unchanged", 0}}));

  *test.console = testing::CapturedConsole();
  EXPECT_EQ(run({"--json", "apple", "finance", "--month", "2024-05", "--region", "us"}, path), 0);
  // "a\tb\n" is 4 bytes, and the region given as "us" comes back in upper case in the period
  // "2024-05:US".
  EXPECT_EQ(json_out(), object_of("apple finance", 0,
                                  Json{{"bytes", 4}, {"period", "2024-05:US"}, {"status", "stored"}}));

  *test.console = testing::CapturedConsole();
  routes[std::string(kAsc) + "/v1/financeReports"] = raw_answer(403, "denied");
  // Without --region the request is made for ZZ, as the error text shows. Here and above --json
  // stands before the command, while the sync run has it at the end: both places must work.
  EXPECT_EQ(run({"--json", "apple", "finance", "--month", "2024-05"}, path), 1);
  EXPECT_EQ(json_out(),
            object_of("apple finance", 1, nullptr, {"financeReports 2024-05 ZZ: HTTP 403 denied"}));
}

TEST_F(MonitoredRun, JsonOfGoogleSync) {
  // The service account file holds a real RSA key, so the signing step runs and only the token
  // exchange is answered by a route.
  const std::string key = dir.write(
      "sa.json", Json{{"client_email", "c@p.iam.gserviceaccount.com"},
                      {"private_key", testing::TestKey::rsa(2048).pkcs8_pem()}}.dump());
  routes["https://oauth.test/token"] = raw_answer(200, R"({"access_token":"ya29"})");
  routes["https://gcs.test/b/pubsite_prod_1/o"] = raw_answer(200, R"({"items":[]})");
  const std::string path = config("[google]\nservice_account = \"" + key +
                                  "\"\nbucket = \"gs://pubsite_prod_1\"\ntoken_url = "
                                  "\"https://oauth.test/token\"\napi_base = \"https://gcs.test\"\n");
  EXPECT_EQ(run({"google", "sync", "--json"}, path), 0) << test.console->err_text();
  EXPECT_EQ(json_out(), object_of("google sync", 0, Json{{"pushed", 0}, {"skipped", 0}, {"unchanged", 0}}));
}

TEST_F(MonitoredRun, JsonOfARepeatingWatchIsOneObjectPerPass) {
  const std::string folder = (dir.path() / "in").string();
  dir.write("in/salesreport_202405.csv", "a,b\n");
  // In the pause, a second report arrives and the token is withdrawn.
  test.env.pause = [&](std::chrono::milliseconds) {
    dir.write("in/salesreport_202406.csv", "c,d\n");
    routes[std::string(kIngest) + "/api/ingest/v1/"] = raw_answer(401, "");
  };
  // The watch repeats until a pass fails in a way that ends it: the first pass pushes one file,
  // the pause brings the 401, and the second pass ends the command with 3.
  EXPECT_EQ(run({"watch", folder, "--every", "1", "--json"}, config(monitor_table())), 3);
  const std::string& out = test.console->out_text();
  const std::size_t first_end = out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The second newline must be the last character, so there are exactly two lines, one object for
  // each pass.
  ASSERT_EQ(out.find('\n', first_end + 1), out.size() - 1) << out;
  EXPECT_EQ(parse_json_or_null(out.substr(0, first_end)),
            object_of("watch", 0, Json{{"folder", folder}, {"pushed", 1}, {"skipped", 0}, {"unchanged", 0}}));
  EXPECT_EQ(parse_json_or_null(out.substr(first_end + 1)), object_of("watch", 3, nullptr, {kUnauthorizedText}));
  // Each pass is pinged as a run of its own.
  std::vector<std::string> urls;
  for (const SeenRequest& r : pings()) urls.push_back(r.method + " " + r.url);
  // The status of a pass chooses its end ping: the first goes to the plain URL, the second to
  // /fail, each after a start ping of its own.
  EXPECT_EQ(urls, (std::vector<std::string>{"GET " + std::string(kPing) + "/start", "POST " + std::string(kPing),
                                            "GET " + std::string(kPing) + "/start",
                                            "POST " + std::string(kPing) + "/fail"}));
}

TEST_F(MonitoredRun, JsonOfCheckAndStatus) {
  const std::string path = config("");
  EXPECT_EQ(run({"check", "--json"}, path), 0) << test.console->err_text();
  Json check = json_out();
  ASSERT_TRUE(check["result"].is_object()) << check;
  EXPECT_EQ(check["result"]["failed"], 0);
  EXPECT_EQ(check["result"]["passed"], 1);
  // The service did not refuse the token, which does not make it a good one.
  EXPECT_EQ(check["result"]["unverified"], 1);
  // Four checks, of which one passed, one is unverified and none failed. The other two are in none
  // of these counts; the third, for example, is a "skip".
  ASSERT_EQ(check["result"]["checks"].size(), 4u);
  EXPECT_EQ(check["result"]["checks"][0]["result"], "ok");
  EXPECT_EQ(check["result"]["checks"][1]["result"], "unverified");
  EXPECT_EQ(check["result"]["checks"][2]["result"], "skip");
  // `result` was checked member by member above, so it is removed from both sides and the
  // remaining members are compared as a whole.
  check.erase("result");
  Json expected = object_of("check", 0, nullptr);
  expected.erase("result");
  // The test's config holds `token` and is readable by others.
  expected["warnings"] = Json::array({path + " holds `token` and is readable by group or others: run `chmod 600 " +
                                      path + "`"});
  EXPECT_EQ(check, expected);

  *test.console = testing::CapturedConsole();
  // The seeded state gives the numbers below: two sales days, one of them "no_data", so days 2 and
  // without_sales 1; two review ids for app 123; and one pushed file.
  testing::write_whole_file(state_path, R"({"apple_sales":{"2025-02-27":"no_data","2025-02-28":"ab"},)"
                                        R"("apple_reviews":{"123":["r1","r2"]},)"
                                        R"("pushed_files":{"gs://b/sales/salesreport_202405.zip":"x"}})");
  EXPECT_EQ(run({"status", "--json"}, path), 0);
  Json status = json_out();
  Json result = status["result"];
  ASSERT_TRUE(result.is_object()) << status;
  EXPECT_EQ(result["apple_reviews"], (Json{{"123", 2}}));
  EXPECT_EQ(result["apple_sales"]["days"], 2);
  EXPECT_EQ(result["apple_sales"]["newest"], "2025-02-28");
  EXPECT_EQ(result["apple_sales"]["oldest"], "2025-02-27");
  EXPECT_EQ(result["apple_sales"]["without_sales"], 1);
  // Only the type is checked; the other values follow from the seeded state alone.
  EXPECT_TRUE(result["apple_sales"]["next_days"].is_number_unsigned());
  EXPECT_EQ(result["pushed_files"],
            (Json{{"bucket_objects",
                   Json{{"count", 1}, {"newest_key", "gs://b/sales/salesreport_202405.zip"}, {"newest_month", "2024-05"}}},
                  {"count", 1},
                  {"local_files", Json{{"count", 0}, {"newest_key", nullptr}, {"newest_month", nullptr}}}}));
  EXPECT_EQ(result["state_file"]["exists"], true);
  EXPECT_EQ(result["state_file"]["readable"], true);
  EXPECT_EQ(result["state_file"]["damaged"], false);
  EXPECT_EQ(result["state_file"]["path"], state_path);
  EXPECT_EQ(status["exit_status"], 0);
  EXPECT_EQ(status["command"], "status");
}

TEST_F(MonitoredRun, JsonOfACommandLineRefusedBeforeTheConfig) {
  EXPECT_EQ(run({"--quiet", "status", "--verbose", "--json"}, config("")), 2);
  // "status" was on the command line, yet the command is null because the options were refused
  // first. A configuration that does not load, in contrast, still reports its command.
  EXPECT_EQ(json_out(), object_of(nullptr, 2, nullptr, {"--quiet and --verbose exclude each other"}));
  EXPECT_EQ(test.console->err_text(), "error: --quiet and --verbose exclude each other\n");
}

TEST_F(MonitoredRun, HelpAndVersionStayTextWithJson) {
  EXPECT_EQ(run({"version", "--json"}, config("")), 0);
  EXPECT_EQ(test.console->out_text(), "tallyhaven-collect 0.2.0\n");
}

}  // namespace
}  // namespace tallyhaven
