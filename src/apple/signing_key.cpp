#include "apple/signing_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

namespace tallyhaven {

struct AppleSigningKey::Impl {
  EVP_PKEY* pkey = nullptr;
  ~Impl() { EVP_PKEY_free(pkey); }
};

namespace {

// The PEM block's decoded bytes, cleansed when dropped: they hold the key.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_clear_free(data, static_cast<std::size_t>(length));
  }
};

bool read_pem_block(std::string_view text, PemBlock& block) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return false;
  int ok = PEM_read_bio(bio, &block.name, &block.header, &block.data, &block.length);
  BIO_free(bio);
  return ok == 1;
}

// The PKCS#8 content as a key, only when every byte belongs to it.
EVP_PKEY* decode_pkcs8(const PemBlock& block) {
  const unsigned char* cursor = block.data;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, block.length);
  if (info == nullptr) return nullptr;
  EVP_PKEY* pkey = nullptr;
  if (cursor == block.data + block.length) pkey = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return pkey;
}

bool is_p256(EVP_PKEY* pkey) {
  if (EVP_PKEY_is_a(pkey, "EC") != 1) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1) {
    return false;
  }
  return std::strcmp(group, "prime256v1") == 0;
}

EVP_PKEY* parse_key(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  PemBlock block;
  if (!read_pem_block(text, block)) return nullptr;
  if (std::strcmp(block.name, "PRIVATE KEY") != 0) return nullptr;
  if (block.header != nullptr && block.header[0] != '\0') return nullptr;
  EVP_PKEY* pkey = decode_pkcs8(block);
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
  ECDSA_SIG_get0(sig, &r, &s);
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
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
  return std::shared_ptr<const AppleSigningKey>(new AppleSigningKey(std::move(impl)));
}

std::optional<std::string> AppleSigningKey::sign_es256(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  std::optional<std::string> result;
  unsigned char der[128];
  std::size_t der_length = sizeof der;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->pkey) == 1 &&
      EVP_DigestSign(ctx, der, &der_length, data, message.size()) == 1) {
    result = der_to_raw(der, der_length);
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return result;
}

}  // namespace tallyhaven
