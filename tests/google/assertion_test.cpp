/*
 * Checks the signed assertion a service account signs in with, from the text of its claims to the
 * form body that carries it. The expected claims and header are written out as literals, so a
 * change of key order or spacing fails here even when the JSON means the same. For the signature,
 * the JWT is cut at its dots and the third part is checked by plain OpenSSL calls against the
 * public half of the run-time test key.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "base/base64url.h"
#include "base/json_text.h"
#include "google/assertion.h"
#include "google/signing_key.h"
#include "google_fixtures.h"

namespace tallyhaven {
namespace {

using testing::rsa_pkcs8_pem;

// Gives one part more than there are dots and keeps empty parts: "a..b" becomes "a", "" and "b". A
// count of three therefore proves exactly two dots.
std::vector<std::string> split_dots(const std::string& jwt) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = jwt.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(jwt.substr(start, dot - start));
  }
  parts.push_back(jwt.substr(start));
  return parts;
}

// Verifies with OpenSSL on the public key alone, independently of our signer.
bool openssl_verifies(const std::string& signed_text, const std::string& signature) {
  std::string pub = testing::rsa_public_pem();
  // The BIO reads straight from `pub` without copying it, so the string has to stay alive until
  // the key is parsed.
  BIO* bio = BIO_new_mem_buf(pub.data(), static_cast<int>(pub.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The order matters: a null key stops the chain, and `pctx` is filled in by the init call before
  // the padding is set on it. `ctx` owns `pctx`, so it is not freed separately. Results are
  // compared with 1 because OpenSSL also reports errors with negative values, which would count as
  // true.
  bool ok = key != nullptr && EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_text.data()),
                             signed_text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Assertion, ClaimsAreTheExactCompactBytesInKeyOrder) {
  // The times are offsets from the clock passed in: 1700000000 + 900 gives `exp`, 1700000000 - 30
  // gives `iat`.
  EXPECT_EQ(assertion_claims("sa@p.iam.gserviceaccount.com", "https://oauth2.googleapis.com/token",
                             1700000000),
            R"({"aud":"https://oauth2.googleapis.com/token","exp":1700000900,"iat":1699999970,)"
            R"("iss":"sa@p.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/)"
            R"(devstorage.read_only https://www.googleapis.com/auth/androidpublisher"})");
}

TEST(Assertion, AClockBeforeTheEpochCountsAsZero) {
  // The clock is raised to 0 before the offsets are applied; using -5 as it is would give 895 and
  // -35.
  Json claims = Json::parse(assertion_claims("a@b", "https://t/", -5));
  EXPECT_EQ(claims["exp"], 900);
  EXPECT_EQ(claims["iat"], -30);
}

TEST(Assertion, JwtHasTheFixedHeaderOurClaimsAndAnRs256SignatureOpenSslAccepts) {
  auto key = load_google_signing_key(rsa_pkcs8_pem());
  ASSERT_TRUE(key.has_value()) << key.error();
  auto jwt = make_assertion(**key, "sa@p.iam", "https://oauth.test/token", 1700000000);
  ASSERT_TRUE(jwt.has_value()) << jwt.error();

  std::vector<std::string> parts = split_dots(*jwt);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9");
  EXPECT_EQ(*base64_decode(parts[0]), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(*base64_decode(parts[1]), assertion_claims("sa@p.iam", "https://oauth.test/token",
                                                       1700000000));
  // This alphabet has no "+", "/" or "=", so padding or ordinary base64 in one of the parts would
  // fail.
  for (const std::string& part : parts) {
    EXPECT_EQ(part.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << part;
  }
  std::string signature = *base64_decode(parts[2]);
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(openssl_verifies(parts[0] + "." + parts[1], signature));
  // One extra character under the same signature must fail, which shows that the helper can also
  // say no.
  EXPECT_FALSE(openssl_verifies(parts[0] + "." + parts[1] + "x", signature));
}

TEST(Assertion, TokenRequestBodyEncodesTheGrantAndKeepsTheJwt) {
  EXPECT_EQ(token_request_body("aaa.bbb.c-_"),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=aaa.bbb.c-_");
}

}  // namespace
}  // namespace tallyhaven
