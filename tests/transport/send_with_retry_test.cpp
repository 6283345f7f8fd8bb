#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "transport/http.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

HttpResult status_of(long status, std::optional<std::uint64_t> retry_after = std::nullopt) {
  return HttpAnswer{status, "body " + std::to_string(status), retry_after, {}};
}

HttpResult failure() { return std::unexpected(network_failure(FailureKind::NoConnection, "Connection refused")); }

// Hands out scripted outcomes in order and records the waits asked for.
struct Script {
  explicit Script(std::initializer_list<HttpResult> scripted) : outcomes(scripted) {}

  std::deque<HttpResult> outcomes;
  int attempts = 0;
  std::vector<milliseconds> waits;

  HttpResult run_with(Retrying how) {
    how.sleep = [this](milliseconds wait) { waits.push_back(wait); };
    return send_with_retry(how, [this] {
      ++attempts;
      HttpResult next = outcomes.front();
      outcomes.pop_front();
      return next;
    });
  }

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
  Script script{status_of(503, 120), status_of(503, 900), status_of(200)};
  HttpResult result = script.run(3000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(120000), milliseconds(300000)}));
}

// Waiting five minutes would only meet the same refusal again.
TEST(SendWithRetry, TooManyRequestsAskingForMoreThanFiveMinutesIsNotTriedAgain) {
  Script script{status_of(429, 301), status_of(200)};
  HttpResult result = script.run(3000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 429);
  EXPECT_EQ(script.attempts, 1);
  EXPECT_TRUE(script.waits.empty());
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
  Script script{failure(), failure(), std::unexpected(network_failure(FailureKind::NoConnection, "the last one")), status_of(200)};
  HttpResult result = script.run(1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "network: the last one");
  EXPECT_EQ(script.attempts, 3);
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
}

TEST(SendWithRetry, EveryFailureKindButALocalRefusalIsTriedAgain) {
  const struct {
    FailureKind kind;
    int attempts;
  } cases[] = {
      {FailureKind::NoConnection, 3}, {FailureKind::Tls, 3},      {FailureKind::NoAnswerInTime, 3},
      {FailureKind::ClosedBeforeHeaders, 3}, {FailureKind::CutShort, 3}, {FailureKind::OverLimit, 3},
      {FailureKind::RefusedLocally, 1},
  };
  for (const auto& c : cases) {
    const HttpResult failed = std::unexpected(network_failure(c.kind, "detail"));
    Script script{failed, failed, failed};
    HttpResult result = script.run(1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text, "network: detail");
    EXPECT_EQ(script.attempts, c.attempts) << static_cast<int>(c.kind);
  }
}

TEST(SendWithRetry, EachWaitIsToldBeforeItIsSlept) {
  Script script{status_of(503, 4), failure(), status_of(200)};
  Retrying how;
  how.base_delay_ms = 3000;
  std::vector<std::string> told;
  how.on_wait = [&](milliseconds wait, const HttpResult& last) {
    told.push_back(std::to_string(wait.count()) + " " +
                   (last ? "HTTP " + std::to_string(last->status) : last.error().text));
    EXPECT_EQ(script.waits.size(), told.size() - 1);
  };
  ASSERT_TRUE(script.run_with(how));
  EXPECT_EQ(told, (std::vector<std::string>{"4000 HTTP 503", "6000 network: Connection refused"}));
}

// The service's own reading decides which answers are tried again.
TEST(SendWithRetry, TheClassifyHookDecidesWhatIsTriedAgain) {
  const struct {
    const char* what;
    AnswerClass reading;
    int attempts;
  } cases[] = {
      {"final", AnswerClass::Final, 1},
      {"retry", AnswerClass::Retry, 3},
      {"a rate refusal", AnswerClass::RateRefusal, 3},
      {"quota used up", AnswerClass::QuotaUsedUp, 1},
  };
  for (const auto& c : cases) {
    Script script{status_of(403), status_of(403), status_of(403)};
    Retrying how;
    how.base_delay_ms = 1000;
    how.classify = [&](const HttpAnswer&) { return c.reading; };
    HttpResult result = script.run_with(how);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(script.attempts, c.attempts) << c.what;
  }
  EXPECT_EQ(plain_answer_class(HttpAnswer{429, "", {}, {}}), AnswerClass::Retry);
  EXPECT_EQ(plain_answer_class(HttpAnswer{500, "", {}, {}}), AnswerClass::Retry);
  EXPECT_EQ(plain_answer_class(HttpAnswer{403, "", {}, {}}), AnswerClass::Final);
  EXPECT_EQ(plain_answer_class(HttpAnswer{499, "", {}, {}}), AnswerClass::Final);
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
