#pragma once
// Keys made with OpenSSL for tests of the App Store Connect client, and an
// ES256 token check that uses only OpenSSL, never the program's own code.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven::testing {

class TestKey {
 public:
  // "P-256", "P-384", ...
  static TestKey ec(const char* curve);
  static TestKey rsa(int bits);

  // A "PRIVATE KEY" block (PKCS#8, unencrypted).
  std::string pkcs8_pem() const;
  // The older per-algorithm block: "EC PRIVATE KEY" or "RSA PRIVATE KEY".
  std::string traditional_pem() const;
  // An "ENCRYPTED PRIVATE KEY" block with the passphrase "secret".
  std::string encrypted_pkcs8_pem() const;

  // True when `raw` (R || S, 32 bytes each) is a valid ES256 signature of
  // `message` by this key.
  bool verifies_es256(std::string_view message, std::string_view raw) const;

 private:
  struct Holder;
  std::shared_ptr<Holder> holder_;
};

// The parts of a compact JWS token, decoded by OpenSSL's base64.
struct TokenParts {
  std::string header_b64;
  std::string claims_b64;
  std::string signature_b64;
  std::string header;     // decoded JSON text
  std::string claims;     // decoded JSON text
  std::string signature;  // decoded bytes
};

// None unless `token` has exactly three base64url parts without padding.
std::optional<TokenParts> split_token(const std::string& token);

// True when the token's signature verifies with `key` over its first two
// parts exactly as sent.
bool token_verifies(const std::string& token, const TestKey& key);

// gzip (one member) of `bytes`, made with zlib.
std::string gzip_bytes(std::string_view bytes);

}  // namespace tallyhaven::testing
