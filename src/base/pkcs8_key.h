#pragma once
// Reading the private keys that the stores hand out: one PEM block labelled
// exactly "PRIVATE KEY" holding an unencrypted PKCS#8 key.

#include <string_view>

#include <openssl/evp.h>

namespace tallyhaven {

// The key of the first PEM block in `pem`, or null when that block has another
// label, carries PEM headers (encryption), is not PKCS#8 or has bytes after
// the key. The decoded bytes are wiped before they are freed, and OpenSSL's
// error queue is left empty. The caller owns the key (EVP_PKEY_free).
EVP_PKEY* read_pkcs8_private_key(std::string_view pem);

}  // namespace tallyhaven
