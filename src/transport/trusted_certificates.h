#pragma once
// The certificates an agent trusts, parsed once: reading the PEM bundle is
// by far the dearest part of a connection (tens of milliseconds for the
// whole built-in bundle), while adding parsed certificates to a new TLS
// context's store costs well under one.

#include <openssl/types.h>

#include <string_view>
#include <vector>

namespace tallyhaven {

// Parsed certificates, each held with one reference of its own.
class CertificateList {
 public:
  CertificateList() = default;
  // Every certificate in the PEM text; anything else in it is skipped.
  explicit CertificateList(std::string_view pem);
  ~CertificateList();
  CertificateList(const CertificateList&) = delete;
  CertificateList& operator=(const CertificateList&) = delete;
  CertificateList(CertificateList&& other) noexcept;
  CertificateList& operator=(CertificateList&& other) noexcept;

  bool empty() const { return certificates_.empty(); }
  // Adds every certificate to `store` as a trust anchor; false when one
  // could not be added.
  bool add_to(X509_STORE* store) const;

 private:
  std::vector<X509*> certificates_;
};

// The built-in root certificates, parsed on first use and shared by every
// agent for the rest of the process.
const CertificateList& builtin_root_certificates();

}  // namespace tallyhaven
