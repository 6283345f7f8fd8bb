#pragma once
// The App Store Connect API key: a P-256 private key read from the .p8 file
// and kept in memory only. It signs ES256 tokens.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

class AppleSigningKey {
 public:
  // Accepts exactly one form: a PEM block labelled "PRIVATE KEY" (no PEM
  // headers) whose content is a PKCS#8 EC key on P-256. Anything else (an
  // "EC PRIVATE KEY" block, an RSA key, another curve, not PEM) gives none,
  // without detail: callers show one fixed message.
  static std::shared_ptr<const AppleSigningKey> from_pem(std::string_view pem_text);

  ~AppleSigningKey();
  AppleSigningKey(const AppleSigningKey&) = delete;
  AppleSigningKey& operator=(const AppleSigningKey&) = delete;

  // ECDSA P-256 with SHA-256 over `message`: the 64 bytes R || S, each a
  // 32-byte big-endian integer. None only when the library itself fails.
  std::optional<std::string> sign_es256(std::string_view message) const;

  struct Impl;

 private:
  explicit AppleSigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyhaven
