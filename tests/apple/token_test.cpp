// The ES256 tokens that every App Store Connect request carries, checked
// with OpenSSL alone.

#include <gtest/gtest.h>

#include "apple/client.h"
#include "apple_fixture.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using testing::AppleFixture;
using testing::split_token;
using testing::token_verifies;

// Whole strings are compared, so key order and spacing count too. The token's life is 1700000900 -
// 1699999940 = 960 seconds.
TEST(ApiToken, HeaderAndClaimsAreTheExactJsonBytes) {
  AppleFixture fixture;
  AppleClient client = fixture.client();
  std::string token = api_token(client);
  auto parts = split_token(token);
  ASSERT_TRUE(parts) << token;
  EXPECT_EQ(parts->header, R"({"alg":"ES256","kid":"KEY1234567","typ":"JWT"})");
  EXPECT_EQ(parts->claims,
            R"({"aud":"appstoreconnect-v1","exp":1700000900,"iat":1699999940,)"
            R"("iss":"57246542-96fe-1a63-e053-0824d011072a"})");
  // An ES256 signature is two raw 32-byte numbers, not DER. In base64url, 64 bytes take 86
  // characters without padding.
  EXPECT_EQ(parts->signature.size(), 64u);
  EXPECT_EQ(parts->signature_b64.size(), 86u);
  // These three characters belong to plain base64 and its padding, which a token must not contain.
  EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
}

TEST(ApiToken, SignatureVerifiesWithThePublicKeyAndOnlyOverTheSentParts) {
  AppleFixture fixture;
  AppleClient client = fixture.client();
  std::string token = api_token(client);
  EXPECT_TRUE(token_verifies(token, fixture.key));

  auto parts = split_token(token);
  ASSERT_TRUE(parts);
  // The same signature over other content must fail, or the check above would prove nothing; the
  // next check does the same with a foreign key.
  EXPECT_FALSE(fixture.key.verifies_es256(parts->header_b64 + "." + parts->header_b64,
                                          parts->signature));
  EXPECT_FALSE(token_verifies(token, testing::TestKey::ec("P-256")));
}

TEST(ApiToken, EveryTokenIsMadeAnew) {
  AppleFixture fixture;
  AppleClient client = fixture.client();
  std::string first = api_token(client);
  std::string second = api_token(client);
  // The fixture's clock ticks between the calls, so the times in the claims differ.
  EXPECT_NE(split_token(first)->claims, split_token(second)->claims);
  EXPECT_TRUE(token_verifies(first, fixture.key));
  EXPECT_TRUE(token_verifies(second, fixture.key));
}

TEST(ApiToken, NonAsciiIdsAreWrittenAsUtf8Json) {
  AppleFixture fixture;
  AppleClient client = fixture.client();
  // The id is read when the token is made. The accented letter stays as UTF-8, while the quote
  // must be escaped.
  client.key_id = "K\u00e9y\"1";
  auto parts = split_token(api_token(client));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->header, "{\"alg\":\"ES256\",\"kid\":\"K\u00e9y\\\"1\",\"typ\":\"JWT\"}");
}

TEST(ApiToken, EachKeyIdGetsItsOwnHeaderInAnyOrder) {
  AppleFixture fixture;
  AppleClient client = fixture.client();
  // The order covers a change, a return to an earlier id and a repeat, so a header left over from
  // the previous call would show.
  for (const char* key_id : {"KEYAAAAAAA", "KEYBBBBBBB", "KEYAAAAAAA", "KEYAAAAAAA", "KEYBBBBBBB"}) {
    client.key_id = key_id;
    std::string token = api_token(client);
    auto parts = split_token(token);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->header, std::string(R"({"alg":"ES256","kid":")") + key_id + R"(","typ":"JWT"})");
    EXPECT_TRUE(token_verifies(token, fixture.key));
  }
}

}  // namespace
}  // namespace tallyhaven
