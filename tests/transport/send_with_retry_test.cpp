#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "transport/http.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

HttpResult status_of(long status, std::optional<std::uint64_t> retry_after = std::nullopt) {
  return HttpAnswer{status, "body " + std::to_string(status), retry_after};
}

HttpResult failure() { return std::unexpected(std::string("network: Connection refused")); }

// Hands out scripted outcomes in order and records the waits asked for.
struct Script {
  explicit Script(std::initializer_list<HttpResult> scripted) : outcomes(scripted) {}

  std::deque<HttpResult> outcomes;
  int attempts = 0;
  std::vector<milliseconds> waits;

  HttpResult run(std::uint64_t base_ms) {
    return send_with_retry(
        base_ms,
        [this] {
          ++attempts;
          HttpResult next = outcomes.front();
          outcomes.pop_front();
          return next;
        },
        [this](milliseconds wait) { waits.push_back(wait); });
  }
};

TEST(SendWithRetry, FinalStatusesReturnAfterOneTryWithoutWaiting) {
  for (long status : {200L, 201L, 204L, 301L, 400L, 401L, 403L, 404L, 409L, 413L, 499L}) {
    Script script{status_of(status, 5), status_of(200)};
    HttpResult result = script.run(1000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(script.attempts, 1) << status;
    EXPECT_TRUE(script.waits.empty()) << status;
  }
}

TEST(SendWithRetry, RetriableStatusesAreTriedThreeTimesWithDoublingWaits) {
  for (long status : {429L, 500L, 502L, 503L, 504L, 599L}) {
    Script script{status_of(status), status_of(status), status_of(status), status_of(200)};
    HttpResult result = script.run(2000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "body " + std::to_string(status));
    EXPECT_EQ(script.attempts, 3) << status;
    EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000)})) << status;
  }
}

TEST(SendWithRetry, RetryAfterIsHonouredUpToFiveMinutes) {
  Script script{status_of(503, 120), status_of(429, 900), status_of(200)};
  HttpResult result = script.run(3000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(120000), milliseconds(300000)}));
}

TEST(SendWithRetry, RetryAfterZeroMeansNoWaitAndMissingOneFallsBackToBase) {
  Script script{status_of(503, 0), status_of(503), status_of(503, 0)};
  HttpResult result = script.run(1000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(0), milliseconds(2000)}));
}

TEST(SendWithRetry, TransportFailureThenAnswerGivesOnlyTheAnswer) {
  Script script{failure(), status_of(200)};
  HttpResult result = script.run(1000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(1000)}));
}

TEST(SendWithRetry, ThreeTransportFailuresReturnTheLastOne) {
  Script script{failure(), failure(), std::unexpected(std::string("network: the last one")), status_of(200)};
  HttpResult result = script.run(1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "network: the last one");
  EXPECT_EQ(script.attempts, 3);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
}

TEST(SendWithRetry, EveryTryRunsTheAttemptAfresh) {
  int built = 0;
  HttpResult result = send_with_retry(
      10, [&] { return ++built < 3 ? status_of(500) : status_of(200); }, [](milliseconds) {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(built, 3);
}

}  // namespace
}  // namespace tallyhaven
