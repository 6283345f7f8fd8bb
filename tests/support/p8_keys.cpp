/*
 * Makes fresh EC and RSA keys, writes them out as PEM text, and takes apart and verifies signed
 * tokens. The PEM writers each fill a memory BIO and leave it to drain, which empties and frees
 * it. For a token, split_token cuts and decodes the parts, then token_verifies hands the still
 * encoded text and the raw signature to verifies_es256. Key generation reports failure by
 * throwing, while a malformed token gives nullopt or false. The gzip helper shares nothing with
 * the rest.
 */
#include "support/p8_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <stdexcept>

namespace tallyhaven::testing {

// Copies of a TestKey share one Holder, so the key is freed once, with the last copy.
// EVP_PKEY_free accepts null, which lets a factory throw after a failed generation without special
// cleanup.
struct TestKey::Holder {
  EVP_PKEY* pkey = nullptr;
  ~Holder() { EVP_PKEY_free(pkey); }
};

namespace {

// Takes ownership of the BIO. The data pointer leads into the BIO's own buffer, so the text has to
// be copied before the BIO is freed.
std::string drain(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

// base64url without padding → bytes, with OpenSSL's decoder.
std::optional<std::string> decode_part(std::string part) {
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    // Checked before the alphabet is translated below; afterwards a "+" or "/" in the input could
    // no longer be told from a translated character.
    if (!ok) return std::nullopt;
  }
  // One character left over carries only 6 bits, less than a byte, so no input encodes to such a
  // length.
  if (part.size() % 4 == 1) return std::nullopt;
  std::size_t pad = (4 - part.size() % 4) % 4;
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  part.append(pad, '=');
  std::string out(part.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(part.data()),
                          static_cast<int>(part.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts each "=" as a zero byte. A 64-byte signature comes as 86 characters, is
  // padded by 2 to 88 and decodes to 66 bytes, of which the last 2 are cut here.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

TestKey TestKey::ec(const char* curve) {
  TestKey key;
  key.holder_ = std::make_shared<Holder>();
  key.holder_->pkey = EVP_EC_gen(curve);
  if (key.holder_->pkey == nullptr) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

TestKey TestKey::rsa(int bits) {
  TestKey key;
  key.holder_ = std::make_shared<Holder>();
  key.holder_->pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (key.holder_->pkey == nullptr) throw std::runtime_error("EVP_RSA_gen failed");
  return key;
}

std::string TestKey::pkcs8_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, holder_->pkey, nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

std::string TestKey::traditional_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, holder_->pkey, nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

std::string TestKey::encrypted_pkcs8_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  char pass[] = "secret";
  // The length 6 leaves out the terminating null of the passphrase.
  PEM_write_bio_PKCS8PrivateKey(bio, holder_->pkey, EVP_aes_256_cbc(), pass, 6, nullptr,
                                nullptr);
  return drain(bio);
}

bool TestKey::verifies_es256(std::string_view message, std::string_view raw) const {
  if (raw.size() != 64) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both numbers over to sig, so ECDSA_SIG_free releases them too and they must not be
  // freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output buffer itself, which is why it is released with
  // OPENSSL_free below.
  int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify expects an ECDSA signature in DER, not as R || S. Only a result of 1 means
  // valid: 0 is a mismatch and negative values are errors, so a plain truth test would be wrong.
  bool ok = der_length > 0 &&
            EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, holder_->pkey) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_length),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

std::optional<TokenParts> split_token(const std::string& token) {
  std::size_t first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  std::size_t second = token.find('.', first + 1);
  // A third dot is refused as well: in "a.b.c" the dots are at 1 and 3, and the search from 4 must
  // find nothing.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  TokenParts parts;
  parts.header_b64 = token.substr(0, first);
  parts.claims_b64 = token.substr(first + 1, second - first - 1);
  parts.signature_b64 = token.substr(second + 1);
  auto header = decode_part(parts.header_b64);
  auto claims = decode_part(parts.claims_b64);
  auto signature = decode_part(parts.signature_b64);
  if (!header || !claims || !signature) return std::nullopt;
  parts.header = *header;
  parts.claims = *claims;
  parts.signature = *signature;
  return parts;
}

bool token_verifies(const std::string& token, const TestKey& key) {
  std::optional<TokenParts> parts = split_token(token);
  if (!parts) return false;
  // The signature covers the encoded text with its dot, so the parts are joined as they came
  // rather than encoded again from the decoded JSON.
  return key.verifies_es256(parts->header_b64 + "." + parts->claims_b64, parts->signature);
}

std::string gzip_bytes(std::string_view bytes) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single deflate call with Z_FINISH complete; total_out then
  // gives the real length.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace tallyhaven::testing
