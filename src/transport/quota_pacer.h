#pragma once
// App Store Connect counts requests per API key over a rolling hour (and on
// some endpoints a rolling minute), shared with every other tool that uses
// the key, and tells what is left in the X-Rate-Limit header of its
// answers. The pacer keeps a reserve of each budget for the key's other
// users, and room for what they were seen to spend besides: it remembers
// when the run's own requests went out, so it waits only until enough of
// them have aged out of the window, and beside other users it spreads its
// requests evenly over the minute instead of spending its share at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "transport/http.h"

namespace tallyhaven {

// The number of requests kept in reserve of a budget of `limit`: 5 %,
// rounded up, at least one; computed without overflow for any limit.
std::uint64_t quota_reserve(std::uint64_t limit);

class QuotaPacer {
 public:
  // The share of a budget kept in reserve, in percent.
  static constexpr std::uint64_t kReservePercent = 5;

  // `monotonic_ms` tells when requests went out and answers came.
  QuotaPacer() = default;
  explicit QuotaPacer(std::function<std::int64_t()> monotonic_ms) : monotonic_ms_(std::move(monotonic_ms)) {}

  // One request of the run went out (whether or not it was answered): it
  // counts in each window until it ages out.
  void note_sent();
  // Takes what an answer said; an answer without the header (or with
  // neither budget in it) changes nothing. Call after note_sent for the
  // same request.
  void note(const RateLimit& seen);
  // What the last answer said, hour and minute keys merged.
  const RateLimit& seen() const { return seen_; }
  bool hour_used_up() const { return seen_.hour_left == 0u; }
  // The pause before the next request: zero while every window has room
  // for it above the reserve and what the other users were seen to hold;
  // else until enough of the run's own requests age out. Beside other
  // users of the minute, at least the minute divided by the run's share
  // since the run's last request.
  std::chrono::milliseconds pause_before_next() const;
  // The budget of the window that holds the next request back (hour or
  // minute fields only); empty while none does.
  RateLimit holding_back() const;

 private:
  struct Window {
    std::chrono::milliseconds length;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> left;
    std::deque<std::int64_t> own;  // when the run's requests went out, oldest first, within `length`
    // What the other users held in the window at each answer, within `length`.
    std::deque<std::pair<std::int64_t, std::uint64_t>> others;

    void forget_before(std::int64_t now);
    std::chrono::milliseconds pause(std::int64_t now) const;
  };

  std::int64_t now_ms() const { return monotonic_ms_ ? monotonic_ms_() : 0; }
  void note_window(Window& window, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> left,
                   std::int64_t now);

  std::function<std::int64_t()> monotonic_ms_;
  RateLimit seen_;
  Window hour_{std::chrono::hours(1), {}, {}, {}, {}};
  Window minute_{std::chrono::minutes(1), {}, {}, {}, {}};
};

}  // namespace tallyhaven
