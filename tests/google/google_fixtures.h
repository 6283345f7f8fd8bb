#pragma once
// Test keys made with OpenSSL at run time (no key files are kept), a
// scripted HttpAgent that records what it was asked, and a GoogleClient
// built over it in a test environment with controllable clocks.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "google/client.h"
#include "google/signing_key.h"
#include "support/recording_agent.h"
#include "support/test_env.h"
#include "transport/http.h"

namespace tallyhaven::testing {

using PemWriter = std::function<int(BIO*, EVP_PKEY*)>;

inline std::string pem_of(EVP_PKEY* key, const PemWriter& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (write(bio, key) == 1) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(bio);
  return text;
}

// One 2048-bit RSA key per test program; generating it takes a moment.
inline EVP_PKEY* test_rsa_key() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

// PKCS#8 "PRIVATE KEY" PEM, as Google issues it.
inline std::string rsa_pkcs8_pem() {
  static const std::string pem = pem_of(test_rsa_key(), [](BIO* bio, EVP_PKEY* key) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  return pem;
}

inline std::string rsa_public_pem() {
  return pem_of(test_rsa_key(), [](BIO* bio, EVP_PKEY* key) { return PEM_write_bio_PUBKEY(bio, key); });
}

inline RawResponse fake_answer(long status, std::string body) {
  return raw_answer(status, std::move(body));
}

// Answers each request with `handler`; every request is recorded in `seen`.
class ScriptedAgent : public RecordingAgent {
 public:
  using Handler = Respond;
  ScriptedAgent(Handler handler, std::shared_ptr<std::vector<SeenRequest>> seen)
      : RecordingAgent(std::move(seen), std::move(handler)) {}
};

inline constexpr const char* kTestEmail = "collector@example-project.iam.gserviceaccount.com";
inline constexpr const char* kTestTokenUrl = "https://oauth.test/token";

// A client over a scripted agent; the clocks read `*test.now` and
// `*test.monotonic`, and retry waits are recorded in `test.backoffs`
// instead of slept.
struct FakeGoogle {
  std::shared_ptr<std::vector<SeenRequest>> seen = std::make_shared<std::vector<SeenRequest>>();
  TestEnv test;
  GoogleClient client;

  explicit FakeGoogle(ScriptedAgent::Handler handler) {
    *test.now = 1700000000;
    *test.monotonic = 5000;
    client.env = &test.env;
    client.client_email = kTestEmail;
    client.key = *load_google_signing_key(rsa_pkcs8_pem());
    client.agent = std::make_unique<ScriptedAgent>(std::move(handler), seen);
    client.token_url = kTestTokenUrl;
    client.storage_base = "https://storage.test/storage/v1";
    client.play_base = test.env.bases.play_applications;
    client.bucket = "pubsite_prod_rev_0123";
  }

  std::size_t count(const std::string& method, const std::string& url_part) const {
    std::size_t n = 0;
    for (const SeenRequest& r : *seen) {
      if (r.method == method && r.url.find(url_part) != std::string::npos) ++n;
    }
    return n;
  }
};

// Answers the token endpoint with a token; other requests go to `rest`.
inline ScriptedAgent::Handler with_token_endpoint(ScriptedAgent::Handler rest,
                                                  std::string token = "ya29.test-token") {
  return [rest = std::move(rest), token](const SeenRequest& r) -> SendOutcome {
    if (r.url == kTestTokenUrl) {
      return fake_answer(200, R"({"access_token":")" + token + R"(","expires_in":3599,"token_type":"Bearer"})");
    }
    return rest(r);
  };
}

}  // namespace tallyhaven::testing
