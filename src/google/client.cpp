/*
 * Signs a service account in by trading a signed assertion for an access token, and sends retried
 * requests with that token. open_google_client sets the key, agent, URLs and bucket that the other
 * calls work from, so it comes first. bearer_token fills the token cache in GoogleClient;
 * authorized_get goes through it, while authorized_get_ahead just reads the cache. Sign-ins and
 * GETs both pass through send_retried, where classify_google_answer decides which answers are
 * tried again.
 */
#include "google/client.h"

#include <utility>

#include "base/json_text.h"
#include "base/text.h"
#include "google/assertion.h"
#include "google/service_account.h"
#include "google/signing_key.h"
#include "collect/phase.h"

namespace tallyhaven {

const char* const kStorageService = "Google Cloud Storage";
const char* const kPlayService = "Google Play Developer API";

namespace {

// Forty minutes, counted on this side from the moment the token arrived; no expiry in the sign-in
// answer is read.
constexpr std::int64_t kTokenLifetimeMs = 2400 * 1000;
// A request ahead is made only with a token this far from the end of its
// lifetime: longer than any upload with its retries lasts.
constexpr std::int64_t kAheadTokenMarginMs = 1200 * 1000;
constexpr std::size_t kTokenBodyLimit = 1048576;

bool is_bucket_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Prefers the longer error_description over the error code: a 400 with just
// {"error":"invalid_grant"} ends in "(400: invalid_grant)", and a body with neither ends in "no
// detail".
std::string sign_in_failure(long status, const Json& body) {
  const std::string* detail = json_string_member(body, "error_description");
  if (detail == nullptr) detail = json_string_member(body, "error");
  return "google: sign-in with the service account failed (" + std::to_string(status) + ": " +
         (detail != nullptr ? *detail : std::string("no detail")) + ")";
}

}  // namespace

std::expected<std::string, std::string> normalize_bucket(const std::string& configured) {
  std::string_view name = trim_blanks(configured);
  while (name.starts_with("gs://")) name.remove_prefix(5);
  while (name.ends_with('/')) name.remove_suffix(1);
  name = name.substr(0, name.find('/'));
  bool ok = name.size() >= 3 && name.size() <= 222;
  for (char c : name) ok = ok && is_bucket_char(c);
  if (!ok) {
    return std::unexpected("google: `" + configured +
                           "` is not a Cloud Storage bucket name (Play Console → Download reports "
                           "→ Copy Cloud Storage URI)");
  }
  return std::string(name);
}

std::expected<GoogleClient, std::string> open_google_client(const Env& env, const GoogleConfig& config) {
  auto account = read_service_account(*env.files, expand_home(config.service_account));
  if (!account) return std::unexpected(account.error());
  auto key = load_google_signing_key(account->private_key.view());
  if (!key) return std::unexpected(key.error());
  GoogleClient client;
  client.env = &env;
  client.client_email = std::move(account->client_email);
  client.key = std::move(*key);
  client.agent = env.agents(Service::Google);
  // Only client_email and key material have been taken from the account so far, so its token_uri
  // is still intact here.
  client.token_url = config.token_url.value_or(account->token_uri.value_or(env.bases.google_token));
  client.storage_base = config.api_base.value_or(env.bases.google_storage);
  client.play_base = env.bases.play_applications;
  // The bucket is checked last, so a bad key file is reported before a bad bucket name.
  auto bucket = normalize_bucket(config.bucket);
  if (!bucket) return std::unexpected(bucket.error());
  client.bucket = std::move(*bucket);
  return client;
}

std::expected<std::string, std::string> bearer_token(GoogleClient& client) {
  if (client.cached_token && client.env->clock.monotonic_ms() - client.cached_at_ms < kTokenLifetimeMs) {
    return *client.cached_token;
  }
  // The claims carry wall-clock times, hence unix_seconds, while the age of the cache runs on the
  // monotonic clock and is not disturbed by clock changes.
  auto jwt = make_assertion(*client.key, client.client_email, client.token_url,
                            client.env->clock.unix_seconds());
  if (!jwt) return std::unexpected("google: can't sign the sign-in assertion: " + jwt.error());
  const std::string body = token_request_body(*jwt);
  HttpRequest request{"POST",
                      client.token_url,
                      {{"Content-Type", "application/x-www-form-urlencoded"}},
                      body,
                      kTokenBodyLimit};
  HttpResult result = send_retried(client, request);
  if (!result) return std::unexpected(result.error().text);
  Json answer = parse_json_or_null(result->body);
  const std::string* token = json_string_member(answer, "access_token");
  // A 200 without an access_token is a failure too and reads "(200: no detail)" when the body
  // explains nothing.
  if (result->status != 200 || token == nullptr) {
    return std::unexpected(sign_in_failure(result->status, answer));
  }
  client.cached_token = *token;
  // Stamped after the retries are over, so time spent backing off does not age the new token.
  client.cached_at_ms = client.env->clock.monotonic_ms();
  return *token;
}

std::expected<HttpAnswer, std::string> authorized_get(GoogleClient& client, const std::string& url,
                                                      std::size_t body_limit) {
  auto token = bearer_token(client);
  if (!token) return std::unexpected(token.error());
  HttpRequest request{"GET", url, {{"Authorization", "Bearer " + *token}}, {}, body_limit};
  HttpResult result = send_retried(client, request);
  if (!result) return std::unexpected(result.error().text);
  return std::move(*result);
}

void authorized_get_ahead(GoogleClient& client, const std::string& url, std::size_t body_limit) {
  if (client.health.standing(kStorageService) != ServiceHealth::Standing::Up) return;
  // The cutoff is 2400 s - 1200 s: a token aged 1199 s is used, one aged 1200 s is not.
  if (!client.cached_token ||
      client.env->clock.monotonic_ms() - client.cached_at_ms >= kTokenLifetimeMs - kAheadTokenMarginMs) {
    return;
  }
  HttpRequest request{"GET", url, {{"Authorization", "Bearer " + *client.cached_token}}, {}, body_limit};
  (void)client.agent->send_ahead(request);
}

// Looks into the body only for a 403, at error.errors[].reason; one matching reason among several
// is enough. A body that does not parse, or has no errors array, is Final and is not retried as a
// rate refusal.
AnswerClass classify_google_answer(const HttpAnswer& answer) {
  if (answer.status != 403) return plain_answer_class(answer);
  const Json body = parse_json_or_null(answer.body);
  const Json* error = json_member(body, "error");
  const Json* errors = error != nullptr ? json_member(*error, "errors") : nullptr;
  if (errors == nullptr || !errors->is_array()) return AnswerClass::Final;
  for (const Json& item : *errors) {
    const std::string* reason = json_string_member(item, "reason");
    if (reason != nullptr && (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded")) {
      return AnswerClass::RateRefusal;
    }
  }
  return AnswerClass::Final;
}

// The service name decides whose standing in client.health the outcome concerns. bearer_token
// passes none, so a sign-in made on the way to a Play Developer API call still goes under Cloud
// Storage.
HttpResult send_retried(GoogleClient& client, const HttpRequest& request, std::string_view service) {
  Retrying how;
  how.base_delay_ms = client.retry_base_ms;
  how.sleep = client.env->backoff;
  how.service = service;
  how.phase = client.phase;
  how.health = &client.health;
  how.classify = classify_google_answer;
  return send_with_retry(how, [&] { return perform(*client.agent, request); });
}

}  // namespace tallyhaven
