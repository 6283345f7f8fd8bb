#pragma once
// Service account sign-in and authorized requests to Google's APIs.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "config/config.h"
#include "transport/http.h"

namespace tallyhaven {

class GoogleSigningKey;  // the RSA key, kept in memory only

struct GoogleClient {
  std::string client_email;
  std::shared_ptr<const GoogleSigningKey> key;
  std::unique_ptr<HttpAgent> agent;
  std::string token_url;
  std::string storage_base;
  std::string bucket;
  std::optional<std::string> cached_token;
  std::int64_t cached_at_ms = 0;  // monotonic
  std::uint64_t retry_base_ms = 1000;
  Sleeper sleep = sleep_thread;
  MonotonicClock monotonic = monotonic_millis_now;
  std::function<std::int64_t()> now_seconds = unix_seconds_now;
};

std::expected<GoogleClient, std::string> open_google_client(const GoogleConfig& config);
std::expected<std::string, std::string> normalize_bucket(const std::string& configured);
std::expected<std::string, std::string> bearer_token(GoogleClient& client);
HttpResult authorized_get(GoogleClient& client, const std::string& url, std::size_t body_limit);

// The Play Developer API applications base URL (the e2e build may replace it).
std::string play_applications_base();

}  // namespace tallyhaven
