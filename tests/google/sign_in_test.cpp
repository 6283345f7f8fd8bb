#include <gtest/gtest.h>

#include <string>

#include "google/client.h"
#include "google_fixtures.h"
#include "support/param_names.h"

namespace tallyhaven {
namespace {

using testing::fake_answer;
using testing::FakeGoogle;
using testing::SeenRequest;

struct EndpointCase {
  long status;
  std::string body;
  std::string detail;
};

class SignInRefused : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(SignInRefused, QuotesStatusAndTheBestDetail) {
  const EndpointCase& c = GetParam();
  FakeGoogle google([&](const SeenRequest&) -> SendOutcome { return fake_answer(c.status, c.body); });
  auto token = bearer_token(google.client);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "google: sign-in with the service account failed (" +
                               std::to_string(c.status) + ": " + c.detail + ")");
  EXPECT_EQ(google.seen->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SignInRefused,
    ::testing::Values(
        EndpointCase{200, R"({"token_type":"Bearer"})", "no detail"},
        EndpointCase{200, R"({"access_token":42})", "no detail"},
        EndpointCase{200, "<html>ok</html>", "no detail"},
        EndpointCase{400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
                     "Invalid JWT Signature."},
        EndpointCase{400, R"({"error":"invalid_grant"})", "invalid_grant"},
        EndpointCase{400, R"({"error":{"code":400},"error_description":7})", "no detail"},
        EndpointCase{400, R"({"error":"invalid_scope","error_description":null})", "invalid_scope"},
        EndpointCase{401, "", "no detail"},
        // a token in a refusal is not taken
        EndpointCase{403, R"({"access_token":"t","error":"forbidden"})", "forbidden"}),
    [](const ::testing::TestParamInfo<EndpointCase>& info) {
      return testing::param_name(info.index, std::to_string(info.param.status) + " " + info.param.body);
    });

TEST(SignIn, TransportFailureIsReturnedUnchangedAfterThreeTries) {
  FakeGoogle google([](const SeenRequest&) -> SendOutcome {
    return testing::send_failure("Could not resolve host: oauth.test");
  });
  auto token = bearer_token(google.client);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "network: Could not resolve host: oauth.test");
  EXPECT_EQ(google.seen->size(), 3u);
  ASSERT_EQ(google.test.backoffs->size(), 2u);
  EXPECT_EQ(google.test.backoffs->at(0).count(), 1000);
  EXPECT_EQ(google.test.backoffs->at(1).count(), 2000);
}

TEST(SignIn, A503IsRetriedBeforeTheTokenIsTaken) {
  auto tries = std::make_shared<int>(0);
  FakeGoogle google([=](const SeenRequest&) -> SendOutcome {
    if (++*tries == 1) return fake_answer(503, "busy");
    return fake_answer(200, R"({"access_token":"late"})");
  });
  EXPECT_EQ(*bearer_token(google.client), "late");
}

TEST(AuthorizedGet, SendsTheBearerTokenAndReturnsAnyStatus) {
  FakeGoogle google(testing::with_token_endpoint([](const SeenRequest&) -> SendOutcome {
    return fake_answer(404, R"({"error":{"code":404}})");
  }));
  auto result = authorized_get(google.client, "https://storage.test/o/x", 777);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 404);
  ASSERT_EQ(google.seen->size(), 2u);
  const SeenRequest& get = google.seen->at(1);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "https://storage.test/o/x");
  EXPECT_EQ(get.header("Authorization"), "Bearer ya29.test-token");
  EXPECT_EQ(get.body_limit, 777u);
}

TEST(AuthorizedGet, EveryTryOfOneCallCarriesTheSameToken) {
  auto tries = std::make_shared<int>(0);
  FakeGoogle google(testing::with_token_endpoint([=](const SeenRequest&) -> SendOutcome {
    return fake_answer(++*tries < 3 ? 500 : 200, "body");
  }));
  auto result = authorized_get(google.client, "https://storage.test/o/x", 100);
  EXPECT_EQ(result->status, 200);
  ASSERT_EQ(google.seen->size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(google.seen->at(i).header("Authorization"), "Bearer ya29.test-token");
  }
  EXPECT_EQ(google.count("POST", "oauth.test"), 1u);
}

TEST(AuthorizedGet, ASignInFailureIsTheErrorAndNothingIsRequested) {
  FakeGoogle google([](const SeenRequest& r) -> SendOutcome {
    if (r.url == testing::kTestTokenUrl) return fake_answer(400, R"({"error":"invalid_grant"})");
    return fake_answer(200, "should not be asked");
  });
  auto result = authorized_get(google.client, "https://storage.test/o/x", 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "google: sign-in with the service account failed (400: invalid_grant)");
  EXPECT_EQ(google.seen->size(), 1u);
}

}  // namespace
}  // namespace tallyhaven
