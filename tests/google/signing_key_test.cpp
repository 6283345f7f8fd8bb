#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "google/signing_key.h"
#include "google_fixtures.h"

namespace tallyhaven {
namespace {

using testing::pem_of;
using testing::test_rsa_key;

std::string ec_pkcs8_pem() {
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  std::string pem = pem_of(ec, [](BIO* bio, EVP_PKEY* key) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  EVP_PKEY_free(ec);
  return pem;
}

std::string relabelled(std::string pem, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = pem.find(from, at)) != std::string::npos; at += to.size()) {
    pem.replace(at, from.size(), to);
  }
  return pem;
}

TEST(SigningKey, ReadsAPkcs8RsaKey) {
  auto key = load_google_signing_key(testing::rsa_pkcs8_pem());
  ASSERT_TRUE(key.has_value()) << key.error();
  auto signature = (*key)->sign("abc");
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->size(), 256u);
  EXPECT_EQ(*signature, *(*key)->sign("abc"));  // PKCS#1 v1.5 is deterministic
}

TEST(SigningKey, RefusesEverythingButAnUnencryptedPkcs8RsaBlock) {
  char password[] = "secret";
  const std::string pkcs8 = testing::rsa_pkcs8_pem();
  const std::string refused[] = {
      "",
      "not a key",
      // PKCS#1, the traditional "RSA PRIVATE KEY" form
      pem_of(test_rsa_key(),
             [](BIO* bio, EVP_PKEY* key) {
               return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr,
                                                           nullptr);
             }),
      // an encrypted PKCS#8 block
      pem_of(test_rsa_key(),
             [&](BIO* bio, EVP_PKEY* key) {
               return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), password, 6,
                                                    nullptr, nullptr);
             }),
      ec_pkcs8_pem(),
      // PKCS#8 DER under another label
      relabelled(pkcs8, "PRIVATE KEY", "RSA PRIVATE KEY"),
      // a public key block
      testing::rsa_public_pem(),
      // truncated base64 content
      pkcs8.substr(0, 200) + "\n-----END PRIVATE KEY-----\n",
  };
  for (const std::string& pem : refused) {
    auto key = load_google_signing_key(pem);
    ASSERT_FALSE(key.has_value()) << pem;
    EXPECT_EQ(key.error(), "google: the service account private_key can't be read");
  }
}

}  // namespace
}  // namespace tallyhaven
