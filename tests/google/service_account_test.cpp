#include <gtest/gtest.h>

#include <string>

#include "base/json_text.h"
#include "google/client.h"
#include "google/service_account.h"
#include "google_fixtures.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

std::string key_json(const std::string& token_uri = "") {
  Json key = {{"type", "service_account"},
              {"client_email", testing::kTestEmail},
              {"private_key", testing::rsa_pkcs8_pem()},
              {"project_id", "example-project"}};
  if (!token_uri.empty()) key["token_uri"] = token_uri;
  return key.dump(2);
}

TEST(ServiceAccount, ReadsTheThreeMembersAndIgnoresTheRest) {
  auto account = parse_service_account(key_json("https://oauth2.example/token"), "k.json");
  ASSERT_TRUE(account.has_value()) << account.error();
  EXPECT_EQ(account->client_email, testing::kTestEmail);
  EXPECT_EQ(account->private_key.view(), testing::rsa_pkcs8_pem());
  EXPECT_EQ(account->token_uri, "https://oauth2.example/token");
  EXPECT_EQ(parse_service_account(key_json(), "k.json")->token_uri, std::nullopt);
}

TEST(ServiceAccount, RefusesTextsThatAreNotAKey) {
  const char* texts[] = {
      "", "not json", "[]", R"({"client_email":"a@b"})", R"({"private_key":"x"})",
      R"({"client_email":1,"private_key":"x"})", R"({"client_email":"a@b","private_key":null})",
      R"({"client_email":"a@b","private_key":"x","token_uri":5})",
      R"({"client_email":"a@b","private_key":"x"} trailing)",
  };
  for (const char* text : texts) {
    auto account = parse_service_account(text, "/keys/sa.json");
    ASSERT_FALSE(account.has_value()) << text;
    EXPECT_EQ(account.error(), "/keys/sa.json is not a valid Google service account JSON key");
  }
}

TEST(ServiceAccount, ReadFailuresNameThePathAndTheSystemError) {
  testing::TempDir dir;
  std::string missing = (dir.path() / "absent.json").string();
  EXPECT_EQ(read_service_account(*system_file_system(), missing).error(),
            "cannot read Google service account key " + missing +
                ": No such file or directory");
  std::string latin1 = dir.write("latin1.json", "{\"client_email\":\"caf\xe9\"}");
  EXPECT_EQ(read_service_account(*system_file_system(), latin1).error(),
            "cannot read Google service account key " + latin1 + ": not UTF-8 text");
}

class OpenGoogleClient : public ::testing::Test {
 protected:
  GoogleConfig config(const std::string& key_text) {
    GoogleConfig c;
    c.service_account = dir.write("sa.json", key_text);
    c.bucket = "gs://pubsite_prod_rev_0123/";
    return c;
  }
  testing::TempDir dir;
  testing::TestEnv test;
};

TEST_F(OpenGoogleClient, UsesGoogleEndpointsByDefault) {
  auto client = open_google_client(test.env, config(key_json()));
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->client_email, testing::kTestEmail);
  EXPECT_EQ(client->token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(client->storage_base, "https://storage.googleapis.com/storage/v1");
  EXPECT_EQ(client->play_base,
            "https://androidpublisher.googleapis.com/androidpublisher/v3/applications");
  EXPECT_EQ(client->bucket, "pubsite_prod_rev_0123");
  EXPECT_EQ(client->retry_base_ms, 1000u);
  EXPECT_FALSE(client->cached_token.has_value());
  EXPECT_NE(client->agent, nullptr);
}

TEST_F(OpenGoogleClient, TokenUrlBeatsTheKeysTokenUriWhichBeatsTheDefault) {
  GoogleConfig c = config(key_json("https://from-key.test/token"));
  EXPECT_EQ(open_google_client(test.env, c)->token_url, "https://from-key.test/token");
  c.token_url = "https://from-config.test/token";
  c.api_base = "https://storage.test/base/";
  auto client = open_google_client(test.env, c);
  EXPECT_EQ(client->token_url, "https://from-config.test/token");
  EXPECT_EQ(client->storage_base, "https://storage.test/base/");  // used unchanged
}

TEST_F(OpenGoogleClient, FailsInOrderKeyFileThenKeyThenBucket) {
  GoogleConfig c = config("{}");
  c.bucket = "Bad";
  EXPECT_EQ(open_google_client(test.env, c).error(),
            c.service_account + " is not a valid Google service account JSON key");
  c = config(R"({"client_email":"a@b","private_key":"-----BEGIN RSA PRIVATE KEY-----\n"})");
  c.bucket = "Bad";
  EXPECT_EQ(open_google_client(test.env, c).error(),
            "google: the service account private_key can't be read");
  c = config(key_json());
  c.bucket = "Bad";
  EXPECT_EQ(open_google_client(test.env, c).error(),
            "google: `Bad` is not a Cloud Storage bucket name (Play Console → Download reports → "
            "Copy Cloud Storage URI)");
}

TEST_F(OpenGoogleClient, ExpandsTildeInTheKeyPath) {
  GoogleConfig c;
  c.service_account = "~/no-such-dir-for-tests/sa.json";
  c.bucket = "abc";
  std::string expanded = expand_home(c.service_account);
  ASSERT_NE(expanded, c.service_account);
  EXPECT_EQ(open_google_client(test.env, c).error(),
            "cannot read Google service account key " + expanded +
                ": No such file or directory");
}

}  // namespace
}  // namespace tallyhaven
