#include "transport/request_log.h"

#include <gtest/gtest.h>

#include "google/client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

TEST(UrlPath, KeepsOnlyThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.test/v1/salesReports?filter[reportDate]=2024-01-02", "/v1/salesReports"},
      {"https://user:secret@host.test/a/b#part", "/a/b"},
      {"https://host.test", "/"},
      {"https://host.test?q=1", "/"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(url_path(url), path) << url;
}

TEST(WaitText, WholeSecondsOrTenths) {
  EXPECT_EQ(wait_text(std::chrono::milliseconds(4000)), "4 s");
  EXPECT_EQ(wait_text(std::chrono::milliseconds(0)), "0 s");
  EXPECT_EQ(wait_text(std::chrono::milliseconds(1500)), "1.5 s");
  EXPECT_EQ(wait_text(std::chrono::minutes(5)), "300 s");
}

// Answers each of `answers` in turn, then 200.
struct ScriptedAgent final : HttpAgent {
  std::vector<RawResponse> answers;
  std::size_t sent = 0;
  SendOutcome send(const HttpRequest&) override {
    if (sent < answers.size()) return answers[sent++];
    RawResponse ok;
    ok.status = 200;
    return ok;
  }
  std::expected<void, std::string> connect(const std::string& url) override {
    connected.push_back(url);
    return {};
  }
  bool send_ahead(const HttpRequest&) override { return false; }
  std::vector<std::string> connected;
};

RawResponse raw(long status, std::string body = {}) {
  RawResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(RequestLog, ARetryWaitIsNamedAfterItsRequestAndAPacingPauseIsNot) {
  testing::TestEnv test;
  auto agent_of_test = std::make_unique<ScriptedAgent>();
  agent_of_test->answers = {raw(503)};
  test.agents->push_back(std::move(agent_of_test));
  test.env.console = console_with(test.console, Verbosity::Verbose);
  const Env env = with_request_log(test.env);
  std::unique_ptr<HttpAgent> agent = env.agents(Service::AppStoreConnect);
  HttpRequest request{"GET", "https://asc.test/v1/salesReports?filter=x", {}, {}, 1000};
  HttpResult result = send_with_retry(
      4000, [&] { return perform(*agent, request); }, env.backoff);
  ASSERT_TRUE(result);
  env.pace(std::chrono::milliseconds(250));  // spreads a budget running low
  EXPECT_EQ(test.console->err_text(),
            "  GET /v1/salesReports: HTTP 503\n"
            "  retry GET /v1/salesReports in 4 s: HTTP 503\n"
            "  GET /v1/salesReports: HTTP 200\n");
  EXPECT_EQ(test.backoffs->size(), 1u);
  EXPECT_EQ(test.paces->size(), 1u);  // still taken
}

// Google refuses too many requests with 403 as well: tried again, so a
// retry line like any other.
TEST(RequestLog, AGoogleRateRefusalIn403IsShownAsARetry) {
  testing::TestEnv test;
  auto agent_of_test = std::make_unique<ScriptedAgent>();
  agent_of_test->answers = {raw(403, R"({"error":{"code":403,"errors":[{"reason":"userRateLimitExceeded"}]}})")};
  test.agents->push_back(std::move(agent_of_test));
  test.env.console = console_with(test.console, Verbosity::Verbose);
  const Env env = with_request_log(test.env);
  std::unique_ptr<HttpAgent> agent = env.agents(Service::Google);
  HttpRequest request{"POST", "https://play.test/applications/com.example/edits", {}, {}, 1000};
  Retrying how;
  how.base_delay_ms = 1000;
  how.sleep = env.backoff;
  how.classify = classify_google_answer;
  HttpResult result = send_with_retry(how, [&] { return perform(*agent, request); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(test.console->err_text(),
            "  POST /applications/com.example/edits: HTTP 403\n"
            "  retry POST /applications/com.example/edits in 1 s: HTTP 403\n"
            "  POST /applications/com.example/edits: HTTP 200\n");
}

// `check --verbose` connects to the ping URL's host through the logged
// agent: the connect reaches the real agent, and no request line is shown
// for it, since no request was sent.
TEST(RequestLog, AConnectIsPassedOnWithoutALine) {
  testing::TestEnv test;
  auto agent_of_test = std::make_unique<ScriptedAgent>();
  ScriptedAgent* inner = agent_of_test.get();
  test.agents->push_back(std::move(agent_of_test));
  test.env.console = console_with(test.console, Verbosity::Verbose);
  const Env env = with_request_log(test.env);
  std::unique_ptr<HttpAgent> agent = env.agents(Service::Monitor);
  auto connected = agent->connect("https://hc.test/ping/abc");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(inner->connected, std::vector<std::string>{"https://hc.test/ping/abc"});
  EXPECT_EQ(test.console->err_text(), "");
}

}  // namespace
}  // namespace tallyhaven
