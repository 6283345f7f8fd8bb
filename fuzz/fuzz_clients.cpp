/*
 * Builds Apple, Google and ingest clients whose requests are answered from an AnswerScript instead
 * of a network. Each client gets its own ScriptAgent, while the script stays shared with the
 * caller, who can count the requests afterwards. All of them use one Env that is built once. Its
 * monotonic clock is the part that changes: google_client points it at the caller's counter, so
 * the latest call decides what every user of the Env reads.
 */
#include "fuzz_clients.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <string>
#include <utility>

#include "apple/signing_key.h"
#include "google/signing_key.h"
#include "harness.h"

namespace tallyhaven::fuzzing {
namespace {

constexpr std::int64_t kNowSeconds = 1'700'000'000;

void no_sleep(std::chrono::milliseconds) {}

class DroppingConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  bool failed() const override { return false; }
};

// Returned by reference so that google_client can swap the counter itself. The Env's clock looks
// the pointer up at each reading, so a caller that adds to its counter moves the time at once.
// Until the first google_client call it reads 5000.
std::shared_ptr<std::int64_t>& monotonic_reading() {
  static std::shared_ptr<std::int64_t> reading = std::make_shared<std::int64_t>(kFirstMonotonicMs);
  return reading;
}

Env make_env() {
  Env env;
  env.backoff = no_sleep;
  env.pace = no_sleep;
  env.pause = no_sleep;
  env.clock.unix_seconds = [] { return kNowSeconds; };
  env.clock.monotonic_ms = [] { return *monotonic_reading(); };
  env.files = system_file_system();
  env.console = std::make_shared<DroppingConsole>();
  // The clients here are handed their agent directly; code that asks this Env for one gets a null
  // pointer.
  env.agents = [](Service) -> std::unique_ptr<HttpAgent> { return nullptr; };
  return env;
}

// Takes ownership of `key` and frees it on every path. A null key or a failed write gives an empty
// string.
std::string pkcs8_pem(EVP_PKEY* key) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (key != nullptr && bio != nullptr &&
      PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied out before it is freed.
    text.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(bio);
  EVP_PKEY_free(key);
  return text;
}

std::shared_ptr<const AppleSigningKey> apple_key() {
  static const std::shared_ptr<const AppleSigningKey> key =
      AppleSigningKey::from_pem(pkcs8_pem(EVP_EC_gen("P-256")));
  expect(key != nullptr, "a P-256 key for the App Store Connect client");
  return key;
}

// Smaller than a real service account key: each sign-in signs, and a
// 1024-bit signature costs a fraction of a 2048-bit one.
std::shared_ptr<const GoogleSigningKey> google_key() {
  static const auto key = load_google_signing_key(pkcs8_pem(EVP_RSA_gen(1024)));
  expect(key.has_value(), "an RSA key for the Google client");
  return *key;
}

}  // namespace

const Env& fuzz_env() {
  static const Env env = make_env();
  return env;
}

AppleClient apple_client(std::shared_ptr<AnswerScript> script) {
  AppleClient client;
  client.base_url = kAppleBase;
  client.key_id = "KEY1234567";
  client.issuer_id = "57246542-96fe-1a63-e053-0824d011072a";
  client.vendor_number = "85012345";
  client.key = apple_key();
  client.agent = std::make_unique<ScriptAgent>(std::move(script));
  client.env = &fuzz_env();
  return client;
}

GoogleClient google_client(std::shared_ptr<AnswerScript> script, bool signed_in,
                           std::shared_ptr<std::int64_t> monotonic_ms) {
  GoogleClient client;
  client.client_email = "collector@example-project.iam.gserviceaccount.com";
  client.key = google_key();
  client.agent = std::make_unique<ScriptAgent>(std::move(script));
  client.token_url = kTokenUrl;
  client.storage_base = kStorageBase;
  client.bucket = kBucket;
  client.play_base = kPlayApplicationsBase;
  // Copied, not moved, because the counter is read again below. It must not be null.
  monotonic_reading() = monotonic_ms;
  client.env = &fuzz_env();
  if (signed_in) {
    client.cached_token = "ya29.fuzz-token";
    client.cached_at_ms = *monotonic_ms;
  }
  return client;
}

IngestClient ingest_client(std::shared_ptr<AnswerScript> script) {
  return open_ingest_client(fuzz_env(), kIngestBase, "fuzz-ingest-token",
                            std::make_unique<ScriptAgent>(std::move(script)));
}

}  // namespace tallyhaven::fuzzing
