// Parsed trust anchors: what a list made from PEM text lets a store verify.

#include "transport/trusted_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "support/file_bytes.h"
#include "support/test_tls.h"

namespace tallyhaven {
namespace {

// True when the server certificate in `cert_path` verifies against a store
// holding exactly `anchors`.
bool verifies(const CertificateList& anchors, const std::string& cert_path) {
  std::string pem = testing::read_whole_file(cert_path).value();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = cert != nullptr && anchors.add_to(store) && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 &&
            X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  return ok;
}

TEST(TrustedCertificates, AStoreTrustsExactlyTheListedAuthorities) {
  const testing::TestPki& pki = testing::test_pki();
  struct Case {
    const char* label;
    std::string pem;
    bool trusted_server_verifies;
  } cases[] = {
      {"the test CA", pki.ca_pem, true},
      {"the test CA among text", "junk\n" + pki.ca_pem + "\nmore junk\n", true},
      {"the other CA only", pki.other_ca_pem, false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CertificateList anchors(c.pem);
    EXPECT_EQ(anchors.empty(), c.pem.empty());
    EXPECT_EQ(verifies(anchors, pki.trusted.cert_path), c.trusted_server_verifies);
  }
  EXPECT_TRUE(verifies(CertificateList(pki.other_ca_pem), pki.untrusted.cert_path));
  EXPECT_FALSE(verifies(CertificateList(pki.ca_pem), pki.untrusted.cert_path));
}

TEST(TrustedCertificates, TheBuiltInRootsAreParsedOnceForTheProcess) {
  const CertificateList& roots = builtin_root_certificates();
  EXPECT_FALSE(roots.empty());
  EXPECT_EQ(&builtin_root_certificates(), &roots);
  EXPECT_FALSE(verifies(roots, testing::test_pki().trusted.cert_path));
}

}  // namespace
}  // namespace tallyhaven
