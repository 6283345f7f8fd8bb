/*
 * Loads an RSA private key from PEM text and signs bytes with it through OpenSSL.
 * load_google_signing_key gets an EVP_PKEY from read_pkcs8_rsa and hands it to an Impl, which owns
 * it from then on and frees it with the GoogleSigningKey. sign only borrows that key and makes a
 * fresh digest context for each call.
 */
#include "google/signing_key.h"

#include "base/pkcs8_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <utility>

namespace tallyhaven {

struct GoogleSigningKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

namespace {

constexpr const char* kKeyUnreadable = "google: the service account private_key can't be read";

// Takes the oldest queued error and empties the rest of the queue, so that leftovers can't be
// reported for a later failure.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown crypto error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The key of the first PEM block when it is a PKCS#8 RSA key; null otherwise.
EVP_PKEY* read_pkcs8_rsa(std::string_view pem) {
  EVP_PKEY* key = read_pkcs8_private_key(pem);
  if (key != nullptr && EVP_PKEY_is_a(key, "RSA") != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

}  // namespace

GoogleSigningKey::GoogleSigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
GoogleSigningKey::~GoogleSigningKey() = default;

std::expected<std::string, std::string> GoogleSigningKey::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::unexpected(openssl_error_text());
  std::string signature;
  std::size_t length = 0;
  EVP_PKEY_CTX* pctx = nullptr;
  // RSA keys sign with PKCS#1 v1.5 padding by default; set it anyway so the
  // DigestInfo-prefixed form does not depend on library defaults.
  bool ok = EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, impl_->key) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // The call with a null buffer only reported the size needed. The second call writes the
  // signature and sets length to the bytes written, hence the second resize.
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::unexpected(openssl_error_text());
  return signature;
}

std::expected<std::shared_ptr<const GoogleSigningKey>, std::string> load_google_signing_key(
    std::string_view pem) {
  EVP_PKEY* key = read_pkcs8_rsa(pem);
  if (key == nullptr) return std::unexpected(kKeyUnreadable);
  auto impl = std::make_unique<GoogleSigningKey::Impl>();
  impl->key = key;
  return std::make_shared<const GoogleSigningKey>(std::move(impl));
}

}  // namespace tallyhaven
