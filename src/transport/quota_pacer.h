#pragma once
// App Store Connect counts requests per API key over a rolling hour (and on
// some endpoints a minute), shared with every other tool that uses the key,
// and tells what is left in the X-Rate-Limit header of its answers. The
// pacer keeps a reserve of each budget for the key's other users: once what
// is left falls under it, requests are spread over the rest of the window
// instead of running the key dry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "transport/http.h"

namespace tallyhaven {

class QuotaPacer {
 public:
  // The share of a budget kept in reserve, in percent.
  static constexpr std::uint64_t kReservePercent = 5;

  // `monotonic_ms` measures the time since the last answer.
  QuotaPacer() = default;
  explicit QuotaPacer(std::function<std::int64_t()> monotonic_ms) : monotonic_ms_(std::move(monotonic_ms)) {}

  // Takes what an answer said; an answer without the header (or with
  // neither budget in it) changes nothing.
  void note(const RateLimit& seen);
  // What the last answer said, hour and minute keys merged.
  const RateLimit& seen() const { return seen_; }
  bool hour_used_up() const { return seen_.hour_left == 0u; }
  // The gap to keep before the next request: the window divided by what is
  // left, for each budget under its reserve (the larger of the two), zero
  // while both are above it. Measured from the last answer.
  std::chrono::milliseconds gap() const;
  // The gap less the time since the last answer.
  std::chrono::milliseconds pause_before_next() const;

 private:
  std::int64_t now_ms() const { return monotonic_ms_ ? monotonic_ms_() : 0; }

  std::function<std::int64_t()> monotonic_ms_;
  RateLimit seen_;
  std::int64_t seen_at_ms_ = 0;
};

// The number of requests kept in reserve of a budget of `limit`: 5 %,
// rounded up, at least one.
std::uint64_t quota_reserve(std::uint64_t limit);

}  // namespace tallyhaven
