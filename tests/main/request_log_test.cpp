#include "main/request_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// Answers 503 once, then 200.
struct BusyOnceAgent final : HttpAgent {
  int sent = 0;
  SendOutcome send(const HttpRequest&) override {
    RawResponse raw;
    raw.status = sent++ == 0 ? 503 : 200;
    return raw;
  }
};

TEST(RequestLog, ARetryWaitIsNamedAfterItsRequestAndAPacingPauseIsNot) {
  testing::TestEnv test;
  test.agents->push_back(std::make_unique<BusyOnceAgent>());
  test.env.console = console_with(test.console, Verbosity::Verbose);
  const Env env = with_request_log(test.env);
  std::unique_ptr<HttpAgent> agent = env.agents(Service::AppStoreConnect);
  HttpRequest request{"GET", "https://asc.test/v1/salesReports?filter=x", {}, {}, 1000};
  HttpResult result = send_with_retry(
      4000, [&] { return perform(*agent, request); }, env.backoff);
  ASSERT_TRUE(result);
  env.backoff(std::chrono::milliseconds(250));  // after a 200: a pause of another kind
  EXPECT_EQ(test.console->err_text(),
            "  GET /v1/salesReports: HTTP 503\n"
            "  retry GET /v1/salesReports in 4 s: HTTP 503\n"
            "  GET /v1/salesReports: HTTP 200\n");
  EXPECT_EQ(test.backoffs->size(), 2u);  // both pauses still taken
}

}  // namespace
}  // namespace tallyhaven
