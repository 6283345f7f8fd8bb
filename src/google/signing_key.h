#pragma once
// The service account's RSA key, held in memory only, and RS256 signing.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallyhaven {

// An RSA private key ready for RSASSA-PKCS1-v1_5 with SHA-256. Not copyable;
// the key material is freed with the object and never written anywhere.
class GoogleSigningKey {
 public:
  struct Impl;
  explicit GoogleSigningKey(std::unique_ptr<Impl> impl);
  ~GoogleSigningKey();
  GoogleSigningKey(const GoogleSigningKey&) = delete;
  GoogleSigningKey& operator=(const GoogleSigningKey&) = delete;

  // The signature of `data` (as many bytes as the modulus), or an error
  // text from the crypto library.
  std::expected<std::string, std::string> sign(std::string_view data) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads one PEM block that must be labelled exactly "PRIVATE KEY" and hold a
// PKCS#8 RSA key. Anything else (a PKCS#1 "RSA PRIVATE KEY" block, an EC
// key, an encrypted key, trailing garbage inside the block) fails with
// "google: the service account private_key can't be read".
std::expected<std::shared_ptr<const GoogleSigningKey>, std::string> load_google_signing_key(
    std::string_view pem);

}  // namespace tallyhaven
