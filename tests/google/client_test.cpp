// Sign-in, authorized GETs and Play edits through the real HTTPS agent,
// against local servers.

#include <gtest/gtest.h>

#include <string>

#include "base/base64url.h"
#include "base/json_text.h"
#include "google/client.h"
#include "google/play_apps.h"
#include "google_fixtures.h"
#include "support/https_server.h"
#include "support/test_dirs.h"
#include "support/test_env.h"
#include "support/test_tls.h"

namespace tallyhaven {
namespace {

using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;

// Joins a local HTTPS server to a client that uses the real curl agents. SetUp prepares the
// trusted CA and a working token answer; a test then scripts its own routes and calls open_client,
// which needs both in place. Clients are locals of the test bodies, so they are gone before the
// server and the environment they use.
class GoogleOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    test.env.agents = curl_agents(testing::test_pki().ca_pem);
    // A default only: a test that scripts the same method and path again replaces this answer.
    server.script("POST", "/token",
                  {json_answer(200, R"({"access_token":"ya29.local","expires_in":3599})")});
  }
  // Goes through the normal opening path: a key file on disk, a config that names it, then
  // open_google_client. The storage and token addresses travel in the config, while `play_base` is
  // redirected on the opened client.
  GoogleClient open_client(const std::string& token_url) {
    // `token_uri` differs from the `token_url` set below on purpose, so the `aud` claim shows
    // which of the two was used.
    Json key = {{"client_email", testing::kTestEmail},
                {"private_key", testing::rsa_pkcs8_pem()},
                {"token_uri", "https://oauth2.googleapis.com/token"}};
    GoogleConfig config;
    config.service_account = dir.write("sa.json", key.dump());
    // Written with its scheme; the tests expect request paths with the bare name, so opening the
    // client has to normalize it.
    config.bucket = "gs://pubsite_prod_rev_42";
    config.token_url = token_url;
    config.api_base = server.url() + "/storage/v1";
    auto client = open_google_client(test.env, config);
    EXPECT_TRUE(client.has_value()) << client.error();
    client->play_base = server.url() + "/androidpublisher/v3/applications";
    return std::move(*client);
  }

  testing::TempDir dir;
  HttpsServer server;
  testing::TestEnv test;
};

// Two GETs need one sign-in: the token obtained for the first is used again for the second.
TEST_F(GoogleOverHttps, SignsInAndGetsWithTheTokenOnOneConnection) {
  server.script("GET", "/storage/v1/b/pubsite_prod_rev_42/o", {json_answer(200, R"({"items":[]})")});
  GoogleClient client = open_client(server.url() + "/token");
  auto first = authorized_get(client, client.storage_base + "/b/" + client.bucket + "/o", 1000);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, R"({"items":[]})");
  ASSERT_TRUE(authorized_get(client, client.storage_base + "/b/" + client.bucket + "/o", 1000));

  auto sign_ins = server.requests_to("POST", "/token");
  ASSERT_EQ(sign_ins.size(), 1u);
  const RecordedRequest& token = sign_ins[0];
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token.header("User-Agent"), "tallyhaven-collect/0.2.0");
  const std::string grant = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  ASSERT_EQ(token.body.substr(0, grant.size()), grant);
  std::string jwt = token.body.substr(grant.size());
  // Cuts out the middle part in two steps: "h.c.s" becomes "c.s", then "c".
  std::string claims_part = jwt.substr(jwt.find('.') + 1);
  claims_part = claims_part.substr(0, claims_part.find('.'));
  Json claims = Json::parse(*base64_decode(claims_part));
  EXPECT_EQ(claims["aud"], server.url() + "/token");  // token_url, not the key's token_uri
  EXPECT_EQ(claims["iss"], testing::kTestEmail);

  auto gets = server.requests_to("GET", "/storage/v1/b/pubsite_prod_rev_42/o");
  ASSERT_EQ(gets.size(), 2u);
  for (const RecordedRequest& get : gets) EXPECT_EQ(get.header("Authorization"), "Bearer ya29.local");
  // One POST and two GETs went out, so a count of 1 means the connection was kept open between all
  // three.
  EXPECT_EQ(server.connection_count(), 1);
}

TEST_F(GoogleOverHttps, ARefusedSignInSendsNoGet) {
  // Replaces the good token answer from SetUp.
  server.script("POST", "/token",
                {json_answer(400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})")});
  GoogleClient client = open_client(server.url() + "/token");
  auto result = authorized_get(client, server.url() + "/storage/v1/b/x/o", 1000);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "google: sign-in with the service account failed (400: Invalid JWT Signature.)");
  // The single request is the sign-in itself: the 400 was not tried again and the GET was not
  // sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GoogleOverHttps, AnUntrustedTokenEndpointIsATransportFailure) {
  // This server's certificate does not come from the CA the agents were given, so the TLS
  // handshake fails before any HTTP is exchanged.
  HttpsServer impostor(testing::ServerCert::untrusted);
  impostor.script("POST", "/token", {json_answer(200, R"({"access_token":"stolen"})")});
  GoogleClient client = open_client(impostor.url() + "/token");
  auto token = bearer_token(client);
  ASSERT_FALSE(token.has_value());
  EXPECT_TRUE(token.error().starts_with("network: ")) << token.error();
  // No request arrived, so the signed assertion was not handed to the wrong server.
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(GoogleOverHttps, ThePlayEditIsClosedEvenAfterAFailedRead) {
  const std::string app = "/androidpublisher/v3/applications/com.example.app";
  server.script("POST", app + "/edits", {json_answer(200, R"({"id":"1234"})")});
  server.script("GET", app + "/edits/1234/details", {json_answer(200, R"({"defaultLanguage":"en-US"})")});
  // A 500 is tried again, so this route is asked three times and appears three times in the
  // sequence below.
  server.script("GET", app + "/edits/1234/listings", {json_answer(500, R"({"error":{}})")});
  server.script("GET", app + "/edits/1234/tracks",
                {json_answer(200, R"({"tracks":[{"track":"production","releases":[)"
                                  R"({"status":"completed","name":"7.0.1"}]}]})")});
  server.script("DELETE", app + "/edits/1234", {testing::answer(204)});
  GoogleClient client = open_client(server.url() + "/token");
  auto info = play_app_info(client, "com.example.app");
  ASSERT_TRUE(info.has_value()) << info.error();
  // The default language was read, but without listings there is no title to pick, so the name is
  // null. The version comes from the tracks and is unaffected by that failure.
  EXPECT_EQ(*info, (PlayApp{"com.example.app", std::nullopt, "7.0.1"}));

  std::vector<std::string> sequence;
  for (const RecordedRequest& r : server.requests()) sequence.push_back(r.method + " " + r.path);
  // The whole order is compared: sign-in, open, the three resources in turn with retries in place,
  // and the close at the very end.
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "POST /token", "POST " + app + "/edits", "GET " + app + "/edits/1234/details",
                          "GET " + app + "/edits/1234/listings", "GET " + app + "/edits/1234/listings",
                          "GET " + app + "/edits/1234/listings", "GET " + app + "/edits/1234/tracks",
                          "DELETE " + app + "/edits/1234"}));
  auto opened = server.requests_to("POST", app + "/edits");
  EXPECT_EQ(opened[0].body, "{}");
  EXPECT_EQ(opened[0].header("Content-Type"), "application/json");
  EXPECT_EQ(server.requests_to("DELETE", app + "/edits/1234")[0].header("Authorization"),
            "Bearer ya29.local");
}

TEST_F(GoogleOverHttps, AFailedCloseIsIgnoredAndNotRetried) {
  const std::string app = "/androidpublisher/v3/applications/com.example.app";
  server.script("POST", app + "/edits", {json_answer(200, R"({"id":"77"})")});
  // A 503 on a GET would be tried again; for the close one attempt is enough, and its failure must
  // not change the lookup's result.
  server.script("DELETE", app + "/edits/77", {json_answer(503, "{}")});
  GoogleClient client = open_client(server.url() + "/token");
  auto info = play_app_info(client, "com.example.app");
  ASSERT_TRUE(info.has_value()) << info.error();  // the reads answered 404: nothing known
  EXPECT_EQ(*info, (PlayApp{"com.example.app", std::nullopt, std::nullopt}));
  EXPECT_EQ(server.requests_to("DELETE", app + "/edits/77").size(), 1u);
}

}  // namespace
}  // namespace tallyhaven

namespace tallyhaven {
namespace {

// `reason` is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
HttpAnswer google_403(const std::string& reason) {
  return HttpAnswer{403, R"({"error":{"code":403,"errors":[{"domain":"usageLimits","reason":")" + reason +
                             R"("}],"message":"m"}})",
                    std::nullopt, {}};
}

// Google refuses a rate excess with 403 and a reason as well as with 429.
TEST(GoogleAnswers, RateRefusalsIn403AreTriedAgainLike429) {
  // The reason counts only under status 403: the same reason in a 404 stays final, and a 403 whose
  // body is not JSON is final too. A plain 429 is read as `Retry`, not as `RateRefusal`, so the
  // two classes must be kept apart even though both lead to another attempt.
  const struct {
    HttpAnswer answer;
    AnswerClass reading;
  } cases[] = {
      {google_403("rateLimitExceeded"), AnswerClass::RateRefusal},
      {google_403("userRateLimitExceeded"), AnswerClass::RateRefusal},
      {google_403("forbidden"), AnswerClass::Final},
      {google_403("insufficientPermissions"), AnswerClass::Final},
      {HttpAnswer{403, "Forbidden", std::nullopt, {}}, AnswerClass::Final},
      {HttpAnswer{429, "", std::nullopt, {}}, AnswerClass::Retry},
      {HttpAnswer{503, "", std::nullopt, {}}, AnswerClass::Retry},
      {HttpAnswer{404, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", std::nullopt, {}},
       AnswerClass::Final},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_google_answer(c.answer), c.reading) << c.answer.status << " " << c.answer.body;
  }
}

}  // namespace
}  // namespace tallyhaven
