/*
 * Parses PEM text into X509 objects and adds them to TLS stores. The list owns one reference per
 * pointer: the constructor takes it, the destructor gives it back, and a move hands it on without
 * touching the count.
 */
#include "transport/trusted_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>

#include "transport/roots.h"

namespace tallyhaven {

CertificateList::CertificateList(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      // The pop_free below drops the stack's own references, so each kept pointer needs one more.
      // Entries without a certificate, such as a lone key, are passed over.
      if (info->x509 != nullptr && X509_up_ref(info->x509) == 1) certificates_.push_back(info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  // The end of the text leaves a "no start line" behind; later error texts
  // must not pick it up.
  ERR_clear_error();
}

CertificateList::~CertificateList() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

CertificateList::CertificateList(CertificateList&& other) noexcept
    : certificates_(std::exchange(other.certificates_, {})) {}

CertificateList& CertificateList::operator=(CertificateList&& other) noexcept {
  // The former certificates now belong to `other` and are released by its destructor.
  std::swap(certificates_, other.certificates_);
  return *this;
}

bool CertificateList::add_to(X509_STORE* store) const {
  bool all = store != nullptr;
  for (X509* certificate : certificates_) {
    all = all && X509_STORE_add_cert(store, certificate) == 1;
  }
  ERR_clear_error();
  return all;
}

const CertificateList& builtin_root_certificates() {
  static const CertificateList roots(builtin_roots_pem());
  return roots;
}

}  // namespace tallyhaven
