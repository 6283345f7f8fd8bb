#include "base/pkcs8_key.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>

namespace tallyhaven {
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

EVP_PKEY* read_key(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  PemBlock block;
  int read = PEM_read_bio(bio, &block.name, &block.header, &block.data, &block.length);
  BIO_free(bio);
  if (read != 1 || std::strcmp(block.name, "PRIVATE KEY") != 0) return nullptr;
  // PEM encryption headers (Proc-Type/DEK-Info) do not belong in PKCS#8.
  if (block.header != nullptr && block.header[0] != '\0') return nullptr;
  const unsigned char* cursor = block.data;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, block.length);
  if (info == nullptr) return nullptr;
  EVP_PKEY* key = cursor == block.data + block.length ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

}  // namespace

EVP_PKEY* read_pkcs8_private_key(std::string_view pem) {
  EVP_PKEY* key = read_key(pem);
  // Nothing of a refused key may linger in the error queue for later texts.
  ERR_clear_error();
  return key;
}

}  // namespace tallyhaven
