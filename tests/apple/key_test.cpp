// Which .p8 key files the App Store Connect client accepts.

#include <gtest/gtest.h>

#include "apple/client.h"
#include "apple/signing_key.h"
#include "support/p8_keys.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::TempDir;
using testing::TestEnv;
using testing::TestKey;

struct KeyCase {
  const char* name;
  std::string pem;
  bool accepted;
};

std::vector<KeyCase> key_cases() {
  TestKey p256 = TestKey::ec("P-256");
  std::string pkcs8 = p256.pkcs8_pem();
  std::string body = pkcs8.substr(pkcs8.find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  return {
      {"pkcs8_p256", pkcs8, true},
      {"explanatory_text_around", "my key\n" + pkcs8 + "trailing note\n", true},
      {"sec1_block", p256.traditional_pem(), false},
      {"encrypted_pkcs8", p256.encrypted_pkcs8_pem(), false},
      {"pkcs8_rsa", TestKey::rsa(2048).pkcs8_pem(), false},
      {"pkcs8_p384", TestKey::ec("P-384").pkcs8_pem(), false},
      {"pkcs8_p256k1", TestKey::ec("secp256k1").pkcs8_pem(), false},
      {"other_label", "-----BEGIN EC KEY-----\n" + body + "-----END EC KEY-----\n", false},
      {"pem_headers", "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\n" + body +
                          "-----END PRIVATE KEY-----\n", false},
      {"truncated_base64", pkcs8.substr(0, pkcs8.size() / 2) + "\n-----END PRIVATE KEY-----\n",
       false},
      {"not_pem", "just some text\n", false},
      {"empty", "", false},
  };
}

TEST(P8Key, AcceptsOnlyPkcs8P256InAPrivateKeyBlock) {
  for (const KeyCase& c : key_cases()) {
    bool accepted = AppleSigningKey::from_pem(c.pem) != nullptr;
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

AppleConfig config_for(const std::string& key_path) {
  return AppleConfig{"KEY1234567", "issuer", key_path, "85012345", std::nullopt};
}

TEST(P8Key, RefusedKeyGivesOneMessageNamingThePath) {
  TempDir dir;
  TestEnv test;
  for (const KeyCase& c : key_cases()) {
    if (c.accepted) continue;
    std::string path = dir.write(std::string(c.name) + ".p8", c.pem);
    auto client = open_apple_client(test.env, config_for(path));
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error(), path + " is not a valid App Store Connect .p8 key") << c.name;
  }
}

TEST(P8Key, UnreadableFileGivesTheSystemText) {
  TempDir dir;
  TestEnv test;
  std::string missing = (dir.path() / "none.p8").string();
  auto client = open_apple_client(test.env, config_for(missing));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            "cannot read App Store Connect key " + missing + ": No such file or directory");
}

TEST(P8Key, BytesThatAreNotUtf8CannotBeRead) {
  TempDir dir;
  TestEnv test;
  std::string pem = TestKey::ec("P-256").pkcs8_pem();
  std::string path = dir.write("latin1.p8", "cl\xe9 \n" + pem);
  auto client = open_apple_client(test.env, config_for(path));
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().starts_with("cannot read App Store Connect key " + path + ": "))
      << client.error();
}

TEST(P8Key, ClientTakesTrimmedIdsAndTheBaseWithoutTrailingSlashes) {
  TempDir dir;
  TestEnv test;
  std::string path = dir.write("AuthKey.p8", TestKey::ec("P-256").pkcs8_pem());
  AppleConfig config{" \tKEY1234567\u3000", "\u00a0issuer-1 ", path, " 85012345\n",
                     "https://asc.test/prefix///"};
  auto client = open_apple_client(test.env, config);
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->key_id, "KEY1234567");
  EXPECT_EQ(client->issuer_id, "issuer-1");
  EXPECT_EQ(client->vendor_number, "85012345");
  EXPECT_EQ(client->base_url, "https://asc.test/prefix");
  EXPECT_EQ(client->retry_base_ms, 3000u);
  EXPECT_NE(client->agent, nullptr);

  config.api_base.reset();
  auto with_default = open_apple_client(test.env, config);
  ASSERT_TRUE(with_default);
  EXPECT_EQ(with_default->base_url, "https://api.appstoreconnect.apple.com");
}

}  // namespace
}  // namespace tallyhaven
