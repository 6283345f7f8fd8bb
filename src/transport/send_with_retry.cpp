#include <algorithm>
#include <chrono>

#include "transport/http.h"

namespace tallyhaven {
namespace {

constexpr int kTries = 3;
constexpr std::uint64_t kLongestRetryAfterSeconds = 300;

bool worth_retrying(const HttpResult& result) {
  return !result || result->status == 429 || result->status >= 500;
}

std::chrono::milliseconds wait_before_next(const HttpResult& result, std::uint64_t base_delay_ms,
                                           int try_number) {
  if (result && result->retry_after) {
    const std::uint64_t seconds = std::min(*result->retry_after, kLongestRetryAfterSeconds);
    return std::chrono::seconds(seconds);
  }
  const std::uint64_t ms = base_delay_ms << try_number;
  return std::chrono::milliseconds(ms);
}

}  // namespace

HttpResult send_with_retry(std::uint64_t base_delay_ms, const HttpAttempt& attempt,
                           const Sleeper& sleep) {
  for (int try_number = 0;; ++try_number) {
    HttpResult result = attempt();
    if (!worth_retrying(result) || try_number == kTries - 1) return result;
    sleep(wait_before_next(result, base_delay_ms, try_number));
  }
}

}  // namespace tallyhaven
