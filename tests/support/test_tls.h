#pragma once
// Certificates for local HTTPS test servers, made once per test process with
// OpenSSL (P-256 keys) and written as PEM files into a temporary folder that
// is removed when the process ends.

#include <string>

namespace tallyhaven::testing {

// One server identity: a certificate for 127.0.0.1 and localhost (SAN
// IP:127.0.0.1, DNS:localhost) and its private key.
struct ServerIdentity {
  std::string cert_path;  // PEM certificate file
  std::string key_path;   // PEM private key file (PKCS#8)
};

struct TestPki {
  std::string ca_pem;           // the trusted test CA certificate, PEM text
  std::string ca_path;          // the same as a file (for TALLYHAVEN_TEST_EXTRA_CA)
  ServerIdentity trusted;       // issued by the test CA
  std::string other_ca_pem;     // a second CA that nobody trusts
  ServerIdentity untrusted;     // issued by that second CA
};

// The process-wide test certificates; made on first use. Aborts the test
// program when OpenSSL fails (nothing can be tested without them).
const TestPki& test_pki();

}  // namespace tallyhaven::testing
