/*
 * Checks how bearer_token reuses the access token kept in the client. The tests move a fake
 * monotonic clock by hand and count the requests the endpoint has seen, while the number in each
 * token tells whether it is a cached or a new one. A token serves for less than 2400 seconds after
 * it was received.
 */
#include <gtest/gtest.h>

#include <string>

#include "google/client.h"
#include "google_fixtures.h"

namespace tallyhaven {
namespace {

using testing::fake_answer;
using testing::FakeGoogle;
using testing::SeenRequest;

// The fake clock counts in milliseconds.
constexpr std::int64_t kMinute = 60 * 1000;

// A token endpoint that hands out token-1, token-2, ... in turn.
struct CountingEndpoint {
  // Held by pointer so that copies of the handler go on with the same count.
  std::shared_ptr<int> issued = std::make_shared<int>(0);
  testing::ScriptedAgent::Handler handler() const {
    // Captures a copy of the pointer and not the endpoint itself, so the handler does not depend
    // on the endpoint's lifetime.
    return [issued = issued](const SeenRequest&) -> SendOutcome {
      return fake_answer(200, R"({"access_token":"token-)" + std::to_string(++*issued) + R"("})");
    };
  }
};

TEST(TokenCache, SignsInOnceWithinFortyMinutesAndAgainAfter) {
  CountingEndpoint endpoint;
  FakeGoogle google(endpoint.handler());
  EXPECT_EQ(*bearer_token(google.client), "token-1");
  *google.test.monotonic += 10 * kMinute;
  EXPECT_EQ(*bearer_token(google.client), "token-1");
  EXPECT_EQ(google.seen->size(), 1u);
  *google.test.monotonic += 31 * kMinute;  // 41 minutes after the sign-in
  EXPECT_EQ(*bearer_token(google.client), "token-2");
  EXPECT_EQ(google.seen->size(), 2u);
}

// At 2399999 ms the first token is still used; one millisecond later it is replaced, so the limit
// itself already counts as too old.
TEST(TokenCache, ATokenIsReplacedWhenItIsExactly2400SecondsOld) {
  CountingEndpoint endpoint;
  FakeGoogle google(endpoint.handler());
  ASSERT_TRUE(bearer_token(google.client).has_value());
  *google.test.monotonic += 2400 * 1000 - 1;
  EXPECT_EQ(*bearer_token(google.client), "token-1");
  *google.test.monotonic += 1;
  EXPECT_EQ(*bearer_token(google.client), "token-2");
}

// token-2 arrives at minute 40. At minute 79 it is 39 minutes old and stays; counted from the
// first sign-in it would have been replaced.
TEST(TokenCache, TheAgeCountsFromTheReceiptOfTheLatestToken) {
  CountingEndpoint endpoint;
  FakeGoogle google(endpoint.handler());
  ASSERT_TRUE(bearer_token(google.client).has_value());
  *google.test.monotonic += 40 * kMinute;
  EXPECT_EQ(*bearer_token(google.client), "token-2");
  *google.test.monotonic += 39 * kMinute;
  EXPECT_EQ(*bearer_token(google.client), "token-2");
}

TEST(TokenCache, AFailedSignInCachesNothingAndKeepsAnEarlierToken) {
  // Shared so that the test can switch the refusal on and off after the handler has been handed
  // over.
  auto refuse = std::make_shared<bool>(false);
  auto issued = std::make_shared<int>(0);
  FakeGoogle google([=](const SeenRequest&) -> SendOutcome {
    if (*refuse) return fake_answer(400, R"({"error":"invalid_grant"})");
    return fake_answer(200, R"({"access_token":"token-)" + std::to_string(++*issued) + R"("})");
  });
  *refuse = true;
  EXPECT_FALSE(bearer_token(google.client).has_value());
  EXPECT_FALSE(google.client.cached_token.has_value());
  EXPECT_FALSE(bearer_token(google.client).has_value());
  EXPECT_EQ(google.seen->size(), 2u);  // every failed sign-in is tried again
  *refuse = false;
  EXPECT_EQ(*bearer_token(google.client), "token-1");
  *google.test.monotonic += 41 * kMinute;
  *refuse = true;
  // At 41 minutes the token is too old and the new sign-in is refused. The call fails and does not
  // fall back to the old token, yet cached_token keeps it.
  EXPECT_FALSE(bearer_token(google.client).has_value());
  EXPECT_EQ(google.client.cached_token, "token-1");
}

TEST(TokenCache, TheTokenRequestIsAFormPostOfTheSignedAssertion) {
  CountingEndpoint endpoint;
  FakeGoogle google(endpoint.handler());
  ASSERT_TRUE(bearer_token(google.client).has_value());
  const SeenRequest& r = google.seen->at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, testing::kTestTokenUrl);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(r.has_header("Authorization"));
  EXPECT_EQ(r.body_limit, 1048576u);
  // Covers the form fields up to the first dot of the assertion, which ends the JWT header. The
  // claims and the signature after it are not compared.
  const std::string prefix =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion="
      "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.";
  EXPECT_EQ(r.body.substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace tallyhaven
