/*
 * Builds two certificate authorities with OpenSSL, issues one server certificate under each, and
 * stores the results as PEM files. The first call of test_pki() runs make_pki(), which makes each
 * authority before the server whose certificate that authority's key signs. Certificates and keys
 * stay in owning pointers while in use and are turned to text through memory BIOs. A failure in a
 * checked OpenSSL call ends the process through die().
 */
#include "support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

// The free function is a template argument, so the deleter has no state and needs no pointer
// passed when a KeyPtr or CertPtr is built.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) die("EVP_EC_gen");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" is computed from the subject's
  // public key, "keyid" is copied from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("X509_add_ext");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; the
// issuer is the certificate itself when `issuer` is null.
CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                  long serial, bool is_ca) {
  CertPtr cert(X509_new());
  if (!cert) die("X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from 86,400 seconds ago to 30 days ahead, so a small clock difference does not make a
  // new certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tallyhaven tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Needs the public key set above. On an authority this is also the identifier that "keyid" later
  // copies into the certificates it issues.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers every field and extension; a later change
  // would invalidate it.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) die("X509_sign");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into memory the BIO owns, so the text is copied before BIO_free.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, cert) != 1) die("PEM_write_bio_X509");
  return bio_text(bio);
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given, the key is written unencrypted, so no passphrase is needed to load it.
  if (bio == nullptr || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    die("PEM_write_bio_PrivateKey");
  }
  return bio_text(bio);
}

struct Authority {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

Authority make_authority(const char* name, long serial) {
  Authority ca;
  ca.key = make_key();
  // A null issuer together with the authority's own key makes the certificate self-signed.
  ca.cert = make_cert(ca.key.get(), name, nullptr, ca.key.get(), serial, true);
  ca.pem = cert_pem(ca.cert.get());
  return ca;
}

ServerIdentity make_server(const TempDir& dir, const Authority& ca, const std::string& stem, long serial) {
  KeyPtr key = make_key();
  CertPtr cert = make_cert(key.get(), "127.0.0.1", ca.cert.get(), ca.key.get(), serial, false);
  return {dir.write(stem + "-cert.pem", cert_pem(cert.get())), dir.write(stem + "-key.pem", key_pem(key.get()))};
}

TestPki make_pki(const TempDir& dir) {
  TestPki pki;
  Authority trusted = make_authority("tallyhaven test CA", 1);
  Authority other = make_authority("tallyhaven untrusted test CA", 2);
  pki.ca_pem = trusted.pem;
  pki.ca_path = dir.write("ca.pem", trusted.pem);
  pki.trusted = make_server(dir, trusted, "server", 3);
  pki.other_ca_pem = other.pem;
  dir.write("other-ca.pem", other.pem);
  pki.untrusted = make_server(dir, other, "untrusted-server", 4);
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  // Declared before `pki` because make_pki() writes into it; the folder lasts until static objects
  // are destroyed at exit, so the paths stay valid during the tests.
  static const TempDir dir;
  static const TestPki pki = make_pki(dir);
  return pki;
}

}  // namespace tallyhaven::testing
