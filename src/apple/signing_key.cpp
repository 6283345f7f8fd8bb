/*
 * Turns PEM text into a P-256 key and signs messages with it through OpenSSL. Loading parses the
 * text, refuses other kinds of key and prepares one signing context, which the object then owns
 * beside the key. Each signature runs on a copy of that context and comes out as DER, which is
 * repacked into the fixed 64-byte form that ES256 tokens carry. Loading and signing both clear the
 * calling thread's whole OpenSSL error queue, not just their own entries.
 */
#include "apple/signing_key.h"

#include "base/pkcs8_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

namespace tallyhaven {

// The context is set up for the key once; every signature starts from a
// copy of it, which skips looking up the algorithms again.
struct AppleSigningKey::Impl {
  EVP_PKEY* pkey = nullptr;
  EVP_MD_CTX* prepared = nullptr;
  // Both free functions accept null, so an Impl without a prepared context is destroyed the same
  // way.
  ~Impl() {
    EVP_MD_CTX_free(prepared);
    EVP_PKEY_free(pkey);
  }
};

namespace {

bool is_p256(EVP_PKEY* pkey) {
  if (EVP_PKEY_is_a(pkey, "EC") != 1) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1) {
    return false;
  }
  // OpenSSL's name for the curve that NIST calls P-256.
  return std::strcmp(group, "prime256v1") == 0;
}

EVP_PKEY* parse_key(std::string_view text) {
  EVP_PKEY* pkey = read_pkcs8_private_key(text);
  if (pkey != nullptr && !is_p256(pkey)) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  return pkey;
}

std::optional<std::string> der_to_raw(const unsigned char* der, std::size_t length) {
  const unsigned char* cursor = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length));
  if (sig == nullptr) return std::nullopt;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s stay owned by sig, so sig may be freed only after both are written out.
  ECDSA_SIG_get0(sig, &r, &s);
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Padding keeps leading zeros: a 31-byte r becomes one zero byte and its 31 bytes, so s still
  // starts at offset 32. A number over 32 bytes makes the call return -1.
  bool ok = BN_bn2binpad(r, out, 32) == 32 && BN_bn2binpad(s, out + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return std::nullopt;
  return raw;
}

}  // namespace

AppleSigningKey::AppleSigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AppleSigningKey::~AppleSigningKey() = default;

std::shared_ptr<const AppleSigningKey> AppleSigningKey::from_pem(std::string_view pem_text) {
  EVP_PKEY* pkey = parse_key(pem_text);
  // Nothing of a refused key may linger in the error queue for later texts.
  ERR_clear_error();
  if (pkey == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pkey = pkey;
  impl->prepared = EVP_MD_CTX_new();
  if (impl->prepared == nullptr ||
      EVP_DigestSignInit(impl->prepared, nullptr, EVP_sha256(), nullptr, impl->pkey) != 1) {
    // Signing then fails as the library failing would.
    EVP_MD_CTX_free(impl->prepared);
    // Null is what sign_es256 tests for, and it keeps ~Impl from freeing the context again.
    impl->prepared = nullptr;
  }
  ERR_clear_error();
  return std::shared_ptr<const AppleSigningKey>(new AppleSigningKey(std::move(impl)));
}

std::optional<std::string> AppleSigningKey::sign_es256(std::string_view message) const {
  if (impl_->prepared == nullptr) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  std::optional<std::string> result;
  unsigned char der[128];
  // Capacity going in, real length coming out. A P-256 signature in DER takes at most 72 bytes.
  std::size_t der_length = sizeof der;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_MD_CTX_copy_ex(ctx, impl_->prepared) == 1 &&
      EVP_DigestSign(ctx, der, &der_length, data, message.size()) == 1) {
    result = der_to_raw(der, der_length);
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return result;
}

}  // namespace tallyhaven
