#pragma once
// Signed access to the App Store Connect API.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/gzip.h"
#include "base/json_text.h"
#include "collect/service_health.h"
#include "config/config.h"
#include "transport/http.h"
#include "transport/quota_pacer.h"

namespace tallyhaven {

class AppleSigningKey;  // the P-256 key, kept in memory only

struct AppleClient {
  const Env* env = nullptr;  // the run's clock and back-off; outlives the client
  std::string base_url;      // no trailing "/"
  std::string key_id;
  std::string issuer_id;
  std::string vendor_number;
  std::shared_ptr<const AppleSigningKey> key;
  std::unique_ptr<HttpAgent> agent;
  std::uint64_t retry_base_ms = 3000;
  QuotaPacer quota;       // the key's request budget, as the answers told it
  Phase* phase = nullptr;  // the phase the requests belong to, while one runs
  ServiceHealth health{};  // how App Store Connect stands over the run
};

// The service's name in stop lines and messages.
extern const char* const kAppStoreConnect;

// The rejection of a command that needs the [apple] table when there is none.
extern const char* const kNoAppleSection;

// Reads and checks the key; sends nothing.
std::expected<AppleClient, std::string> open_apple_client(const Env& env, const AppleConfig& config);

// A fresh ES256 token for this moment.
std::string api_token(const AppleClient& client);

// A retried GET of base + path with a fresh token per attempt; any status is
// an answer. The error is "GET {path}: network: …" style transport text.
std::expected<HttpAnswer, std::string> signed_get(AppleClient& client, const std::string& path,
                                                  const std::string& accept);

// Sends the first try of signed_get(client, path, accept) now, ahead of
// its turn, so that it is in flight while the run uploads; that signed_get
// then takes its answer. Nothing is sent when pacing would hold the
// request back, App Store Connect is not up in this run's health, or the
// agent cannot send ahead.
void signed_get_ahead(AppleClient& client, const std::string& path, const std::string& accept);

std::expected<Json, std::string> get_json(AppleClient& client, const std::string& path);
std::expected<Json, std::string> get_all_pages(AppleClient& client, const std::string& path);
// The `links.next` text of a listing page, or null when it has none.
const std::string* next_link(const Json& page);
std::string next_link_path(const AppleClient& client, const std::string& link);
// "GET {path}: the listing repeats its next link", for a listing that began at `path`.
std::string repeated_link_error(const std::string& path);
std::string api_error_text(long status, std::string_view body);
// True for an answer 429 whose errors name the code RATE_LIMIT_EXCEEDED.
bool is_rate_limit_exceeded(const HttpAnswer& answer);
// How App Store Connect's answers are tried again: a RATE_LIMIT_EXCEEDED
// that leaves no request of the key's hour (by the answer, or by `quota`)
// stops at once; the rest as plain_answer_class.
AnswerClass classify_apple_answer(const HttpAnswer& answer, const QuotaPacer& quota);
// The body gunzipped when it starts with the gzip magic, else unchanged.
// Error: "gunzip: {error}".
std::expected<std::string, std::string> maybe_gunzip(std::string body);
// The same in one pass that keeps only the first `keep` bytes and counts the
// rest (Unpacked::whole_size), for reports that may be too long to upload.
std::expected<Unpacked, std::string> maybe_gunzip_kept(std::string body, std::size_t keep);

}  // namespace tallyhaven
