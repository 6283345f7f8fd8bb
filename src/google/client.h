#pragma once
// Service account sign-in and authorized requests to Google's APIs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "collect/service_health.h"
#include "config/config.h"
#include "transport/http.h"

namespace tallyhaven {

class GoogleSigningKey;  // the RSA key, kept in memory only

struct GoogleClient {
  const Env* env = nullptr;  // the run's clocks and back-off; outlives the client
  std::string client_email;
  std::shared_ptr<const GoogleSigningKey> key;
  std::unique_ptr<HttpAgent> agent;
  std::string token_url;
  std::string storage_base;
  std::string play_base;  // the Play Developer API applications base URL
  std::string bucket;
  std::optional<std::string> cached_token;
  std::int64_t cached_at_ms = 0;  // monotonic
  std::uint64_t retry_base_ms = 1000;
  Phase* phase = nullptr;  // the phase the requests belong to, while one runs
  ServiceHealth health{};  // how each of Google's services stands over the run
};

// The services' names in stop lines.
extern const char* const kStorageService;
extern const char* const kPlayService;

// Reads and checks the key file ("~" expanded), resolves the token URL
// (token_url, else the key's token_uri, else the environment's) and the
// storage base (api_base, else the environment's), normalizes the bucket.
// Sends nothing.
std::expected<GoogleClient, std::string> open_google_client(const Env& env, const GoogleConfig& config);

// The bare bucket name from a name or "gs://" URI, or the bucket message
// quoting `configured` exactly as written.
std::expected<std::string, std::string> normalize_bucket(const std::string& configured);

// The cached access token while it is younger than 2400 s (monotonic),
// else a fresh sign-in. Errors: the transport text unchanged, or "google:
// sign-in with the service account failed ({status}: {detail})"; a failure
// leaves the cache as it was.
std::expected<std::string, std::string> bearer_token(GoogleClient& client);

// One retried GET with "Authorization: Bearer {token}" (the same token on
// every try). A sign-in failure is returned as the error and nothing is
// sent. Any status is an answer: the caller judges it.
std::expected<HttpAnswer, std::string> authorized_get(GoogleClient& client, const std::string& url,
                                                      std::size_t body_limit);

// Sends the first try of authorized_get(client, url, body_limit) now, ahead
// of its turn, so that it is in flight while the run uploads; that
// authorized_get then takes its answer. Nothing is sent unless the cached
// token is fresh enough to be the one the turn uses (a sign-in would come
// first otherwise) and Cloud Storage is up in the run's health, nor when
// the agent cannot send ahead.
void authorized_get_ahead(GoogleClient& client, const std::string& url, std::size_t body_limit);

// How Google's answers are tried again: a 403 whose errors give the reason
// rateLimitExceeded or userRateLimitExceeded is a rate refusal, like 429;
// the rest as plain_answer_class.
AnswerClass classify_google_answer(const HttpAnswer& answer);

// A retried send of `request` to `service` on the client's agent with its
// back-off; rate refusals (429, and 403 with a rate reason) are retried
// like 5xx.
HttpResult send_retried(GoogleClient& client, const HttpRequest& request,
                        std::string_view service = kStorageService);

}  // namespace tallyhaven
