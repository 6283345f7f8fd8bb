// `apple sync` end to end against services that are down, overloaded or
// out of quota: the real program, local HTTPS servers, no real waits (each
// pause the program takes is written to a file instead).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/p8_keys.h"
#include "support/raw_tls_server.h"

namespace tallyhaven {
namespace {

using testing::Answer;
using testing::answer;
using testing::json_answer;
using testing::RunResult;

const char* const kRateLimitExceeded =
    R"({"errors":[{"status":"429","code":"RATE_LIMIT_EXCEEDED","title":"The request rate limit has been reached.",)"
    R"("detail":"The request rate limit has been reached."}]})";

class OverloadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    key_path_ = env_.write_home_file("keys/AuthKey_KEY1234567.p8", key_.pkcs8_pem());
    configure(ingest_.url());
    for (const char* batch : {"apps", "heartbeat"}) {
      ingest_.script("POST", std::string("/api/ingest/v1/") + batch, {json_answer(200, R"({"status":"ok"})")});
    }
    ingest_.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored"})")});
    asc_.script("GET", "/v1/apps", {json_answer(200, R"({"data":[]})")});
    waits_path_ = (env_.work() / "waits.txt").string();
    env_.set_env("TALLYHAVEN_TEST_WAIT_LOG", waits_path_);
  }

  void configure(const std::string& ingest_url) {
    env_.write_config("server = \"" + ingest_url + "\"\ntoken = \"t0ken\"\n[apple]\nkey_id = \"KEY1234567\"\n"
                      "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\nkey_path = \"" + key_path_ +
                      "\"\nvendor_number = \"85012345\"\napi_base = \"" + asc_.url() + "\"\n");
  }

  RunResult sync(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"apple", "sync"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto started = std::chrono::steady_clock::now();
    RunResult r = env_.run(args);
    elapsed_ = std::chrono::steady_clock::now() - started;
    return r;
  }

  // The pauses the run took, in milliseconds, in order.
  std::vector<long long> waits() const {
    std::vector<long long> list;
    std::ifstream in(waits_path_);
    for (long long ms = 0; in >> ms;) list.push_back(ms);
    return list;
  }

  std::size_t sales_requests() const { return asc_.requests_to("GET", "/v1/salesReports").size(); }

  // The error lines of standard error that name the sales phase.
  static std::vector<std::string> sales_errors(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = err.substr(at, end - at);
      if (line.starts_with("  error [apple_sales] ")) lines.push_back(line);
    }
    return lines;
  }

  testing::TestKey key_ = testing::TestKey::ec("P-256");
  testing::HttpsServer asc_;
  testing::HttpsServer ingest_;
  testing::E2eEnv env_;
  std::string key_path_;
  std::string waits_path_;
  std::chrono::steady_clock::duration elapsed_{};
};

// Three days that answer 503, then the oldest day as a probe: the service
// is down, and the catalog step does not ask it again.
TEST_F(OverloadE2e, AnOutageThatAnswers503StopsTheFirstRunAfterThreeDaysAndAProbe) {
  asc_.script("GET", "/v1/salesReports", {answer(503, "busy", {{"Retry-After", "0"}})});
  asc_.script("GET", "/v1/apps", {answer(503, "busy", {{"Retry-After", "0"}})});
  RunResult r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sales_requests(), 4u * 3u);
  const std::vector<std::string> errors = sales_errors(r.err);
  ASSERT_EQ(errors.size(), 5u) << r.err;
  EXPECT_EQ(errors[4],
            "  error [apple_sales] App Store Connect answered HTTP 503 for 3 days in a row; stopped with 365 day(s) "
            "left for the next run");
  EXPECT_TRUE(asc_.requests_to("GET", "/v1/apps").empty());
  EXPECT_NE(r.err.find("  error [apple_apps] apps, versions and reviews not synced: earlier in this run, App Store "
                       "Connect answered HTTP 503 for 3 days in a row; the next run sends them\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ingest_.requests_to("POST", "/api/ingest/v1/report").empty());
  EXPECT_EQ(ingest_.requests_to("POST", "/api/ingest/v1/heartbeat").size(), 1u);
  EXPECT_LT(elapsed_, std::chrono::minutes(2));
}

TEST_F(OverloadE2e, ATooManyRequestsAskingForAnHourStopsAtOnce) {
  asc_.script("GET", "/v1/salesReports", {answer(429, "slow down", {{"Retry-After", "3600"}})});
  RunResult r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sales_requests(), 1u);
  EXPECT_TRUE(waits().empty());
  const std::vector<std::string> errors = sales_errors(r.err);
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_TRUE(std::regex_match(errors[1], std::regex("  error \\[apple_sales\\] App Store Connect asked to wait 3600 s "
                                                     "before the next request; stopped with 365 day\\(s\\) left; the "
                                                     "next run goes on \\(about [0-2][0-9]:[0-5][0-9]\\)")))
      << errors[1];
  EXPECT_LT(elapsed_, std::chrono::seconds(10));
  // The stop holds for the whole run: the catalog step asks nothing.
  EXPECT_EQ(asc_.requests().size(), 1u);
}

TEST_F(OverloadE2e, AnHourlyLimitUsedUpStopsAtOnceWithTheTimeToGoOn) {
  asc_.script("GET", "/v1/salesReports",
              {answer(200, "report one", {{"X-Rate-Limit", "user-hour-lim:3600;user-hour-rem:3000;"}}),
               Answer{429, {{"Content-Type", "application/json"}, {"X-Rate-Limit", "user-hour-lim:3600;user-hour-rem:0;"}},
                      kRateLimitExceeded}});
  RunResult r = sync({"--days", "30"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sales_requests(), 2u);
  EXPECT_TRUE(waits().empty());
  const std::vector<std::string> errors = sales_errors(r.err);
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_TRUE(std::regex_match(errors[1], std::regex("  error \\[apple_sales\\] App Store Connect's hourly request limit "
                                                     "for this key is used up; stopped with 29 day\\(s\\) left; the "
                                                     "next run goes on \\(about [0-2][0-9]:[0-5][0-9]\\)")))
      << errors[1];
  EXPECT_EQ(ingest_.requests_to("POST", "/api/ingest/v1/report").size(), 1u);
  EXPECT_EQ(asc_.requests().size(), 2u);
}

// An ingest service that takes the connection and never answers (agents
// with a 1 s limit here, 300 s for real): the sales phase stops after its
// three days, the catalog step sends it nothing, and the heartbeat gets one
// try. It cost 15 tries before: the catalog's batches and the heartbeat
// each met the silence with three tries of their own.
TEST_F(OverloadE2e, AnIngestServiceThatNeverAnswersCostsTheSalesPhaseAndOneHeartbeatTry) {
  testing::RawTlsServer silent{testing::RawTlsServer::Silent{}};
  configure(silent.url());
  env_.set_env("TALLYHAVEN_TEST_AGENT_SECONDS", "1");
  const char* const one_app = R"({"data":[{"id":"1001","type":"apps","attributes":{"name":"Tally"}}]})";
  asc_.script("GET", "/v1/apps", {json_answer(200, one_app)});
  asc_.script("GET", "/v1/apps/1001/appStoreVersions", {json_answer(200, R"({"data":[]})")});
  asc_.script("GET", "/v1/apps/1001/customerReviews", {json_answer(200, R"({"data":[]})")});
  asc_.script("GET", "/v1/salesReports", {answer(200, "report")});
  RunResult r = sync({"--days", "5"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(silent.requests(), 3 * 3 + 1) << r.err;
  EXPECT_LT(elapsed_, std::chrono::seconds(13));
  EXPECT_EQ(sales_requests(), 3u);
  EXPECT_TRUE(asc_.requests_to("GET", "/v1/apps").empty());
  EXPECT_NE(r.err.find("  error [apple_apps] apps, versions and reviews not synced: earlier in this run, TallyHaven "
                       "ingest service gave no answer for 3 days in a row; the next run sends them\n"),
            std::string::npos)
      << r.err;
}

// Each answer tells one request less left, 200 of 3,600 at first: the other
// users hold 3,399 of the hour, so the run's share is 21 (the reserve is
// 180). It spends them and stops before a single 429, never under the
// reserve: waiting an hour for its first request to age out would pass the
// waiting budget.
TEST_F(OverloadE2e, ABudgetHeldByOtherUsersStopsAtTheRunsShareAndNeverRunsDry) {
  std::vector<Answer> answers;
  for (int left = 200; left >= 0; --left) {
    answers.push_back(answer(200, "report " + std::to_string(left),
                             {{"X-Rate-Limit", "user-hour-rem:" + std::to_string(left) + ";user-hour-lim:3600"}}));
  }
  answers.push_back(Answer{429, {{"Content-Type", "application/json"}}, kRateLimitExceeded});
  asc_.script("GET", "/v1/salesReports", answers);
  RunResult r = sync({"--days", "120"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(sales_requests(), 21u);
  const std::vector<std::string> errors = sales_errors(r.err);
  ASSERT_EQ(errors.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(errors[0], std::regex("  error \\[apple_sales\\] App Store Connect's hourly request limit "
                                                     "for this key is down to the reserve kept for its other users "
                                                     "\\(180 of 3,600 left\\); stopped with 99 day\\(s\\) left; the "
                                                     "next run goes on \\(about [0-2][0-9]:[0-5][0-9]\\)")))
      << errors[0];
  EXPECT_EQ(ingest_.requests_to("POST", "/api/ingest/v1/report").size(), sales_requests());
  // The catalog step keeps the stop: no request to App Store Connect.
  EXPECT_TRUE(asc_.requests_to("GET", "/v1/apps").empty());
}

// A run within its budget looks exactly as one without the header.
TEST_F(OverloadE2e, AHeaderInEveryFormWithinBudgetChangesNothing) {
  const char* forms[] = {
      "user-hour-lim:3600;user-hour-rem:3121;",
      "user-hour-rem:3121;user-hour-lim:3600",
      "user-hour-lim:3600;user-hour-rem:3121;user-minute-lim:150;user-minute-rem:149;",
      "garbage;;user-hour-lim:x;",
  };
  std::string first_out;
  for (const char* form : forms) {
    asc_.script("GET", "/v1/salesReports", {answer(200, "report", {{"X-Rate-Limit", form}}), answer(410, "")});
    RunResult r = sync({"--days", "3"});
    EXPECT_EQ(r.status, 0) << form << r.err;
    EXPECT_TRUE(waits().empty()) << form;
    if (first_out.empty()) first_out = r.out;
    EXPECT_EQ(r.out, first_out) << form;
    std::filesystem::remove(env_.state_path());
    std::filesystem::remove(env_.state_path() + ".log");
  }
}

}  // namespace
}  // namespace tallyhaven
