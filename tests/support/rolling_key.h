#pragma once
// A simulated App Store Connect key for the pacer: a rolling minute and
// hour that count every request they take from the moment it arrives,
// shared with other users of the key, on a simulated clock. Used by the
// pacer's tests and its benchmark; header only, nothing but the core.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "transport/quota_pacer.h"

namespace tallyhaven::testing {

inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kHourMs = 3'600'000;

// The key as the service counts it.
class RollingKey {
 public:
  RollingKey(std::uint64_t minute_limit, std::uint64_t hour_limit)
      : minute_limit_(minute_limit), hour_limit_(hour_limit) {}

  // A request arriving at `now`; false for a 429, which is not counted.
  bool take(std::int64_t now) {
    forget(now);
    if (minute_.size() >= minute_limit_ || hour_.size() >= hour_limit_) return false;
    minute_.push_back(now);
    hour_.push_back(now);
    return true;
  }
  RateLimit header(std::int64_t now) {
    forget(now);
    RateLimit seen;
    seen.minute_limit = minute_limit_;
    seen.minute_left = minute_limit_ - minute_.size();
    seen.hour_limit = hour_limit_;
    seen.hour_left = hour_limit_ - hour_.size();
    return seen;
  }
  // The earliest moment from `now` at which one more request leaves each
  // window its reserve: when the greedy ideal sends.
  std::int64_t room_at(std::int64_t now) {
    forget(now);
    std::int64_t at = now;
    const auto need = [&](const std::deque<std::int64_t>& times, std::uint64_t limit, std::int64_t length) {
      const std::uint64_t usable = limit - quota_reserve(limit);
      if (times.size() < usable) return;
      at = std::max(at, times[times.size() - usable] + length);
    };
    need(minute_, minute_limit_, kMinuteMs);
    need(hour_, hour_limit_, kHourMs);
    return at;
  }

 private:
  void forget(std::int64_t now) {
    while (!minute_.empty() && minute_.front() <= now - kMinuteMs) minute_.pop_front();
    while (!hour_.empty() && hour_.front() <= now - kHourMs) hour_.pop_front();
  }
  std::uint64_t minute_limit_;
  std::uint64_t hour_limit_;
  std::deque<std::int64_t> minute_;
  std::deque<std::int64_t> hour_;
};

// The other users of the key: when their requests come.
enum class Others { None, Steady, Bursty };

inline std::vector<std::int64_t> other_requests(Others others, std::int64_t until) {
  std::vector<std::int64_t> times;
  if (others == Others::Steady) {
    // 60 a minute, already for a minute when the run starts.
    for (std::int64_t t = -kMinuteMs + 500; t < until; t += 1000) times.push_back(t);
  }
  if (others == Others::Bursty) {
    // 30 at once, each minute, 20 s into it.
    for (std::int64_t t = 20'000; t < until; t += kMinuteMs) times.insert(times.end(), 30, t);
  }
  return times;
}

struct Outcome {
  std::int64_t program_ms = 0;     // the run with the pacer
  std::int64_t ideal_ms = 0;       // greedy with perfect knowledge, alone
  int program_refused = 0;
  int others_refused = 0;
  int others_refused_after_first_minute = 0;
  std::uint64_t lowest_minute_left = std::numeric_limits<std::uint64_t>::max();  // after a request of the run
  std::uint64_t lowest_hour_left = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t lowest_minute_left_after_first_minute = std::numeric_limits<std::uint64_t>::max();
};

// `requests` sequential requests of `duration_ms` each, paced; the key
// counts a request when it arrives, the run notes it when the answer comes.
inline Outcome simulate(int requests, Others others, std::uint64_t minute_limit = 150, std::uint64_t hour_limit = 3600,
                 std::int64_t duration_ms = 100) {
  Outcome outcome;
  {
    RollingKey key(minute_limit, hour_limit);
    std::int64_t now = 0;
    for (int i = 0; i < requests; ++i) {
      now = key.room_at(now);
      key.take(now);
      now += duration_ms;
    }
    outcome.ideal_ms = now;
  }
  RollingKey key(minute_limit, hour_limit);
  std::int64_t now = 0;
  QuotaPacer pacer([&now] { return now; });
  const std::vector<std::int64_t> theirs = other_requests(others, 3 * kHourMs);
  std::size_t next_other = 0;
  const auto others_until = [&](std::int64_t t) {
    for (; next_other < theirs.size() && theirs[next_other] <= t; ++next_other) {
      if (key.take(theirs[next_other])) continue;
      ++outcome.others_refused;
      if (theirs[next_other] >= kMinuteMs) ++outcome.others_refused_after_first_minute;
    }
  };
  bool answered_after_first_minute = false;
  for (int i = 0; i < requests; ++i) {
    now += pacer.pause_before_next().count();
    others_until(now - 1);
    const std::int64_t arrived = now;
    if (!key.take(arrived)) ++outcome.program_refused;
    const RateLimit header = key.header(arrived);
    if (i > 0) {
      outcome.lowest_minute_left = std::min(outcome.lowest_minute_left, *header.minute_left);
      outcome.lowest_hour_left = std::min(outcome.lowest_hour_left, *header.hour_left);
      // The first request after the first minute goes out on what the
      // answers of the first minute told: what others spent since, the
      // run could not see.
      if (arrived >= kMinuteMs && answered_after_first_minute) {
        outcome.lowest_minute_left_after_first_minute =
            std::min(outcome.lowest_minute_left_after_first_minute, *header.minute_left);
      }
      answered_after_first_minute = arrived >= kMinuteMs;
    }
    others_until(now + duration_ms - 1);
    now += duration_ms;
    pacer.note_sent();
    pacer.note(header);
  }
  outcome.program_ms = now;
  return outcome;
}

inline double efficiency(const Outcome& outcome) {
  return static_cast<double>(outcome.ideal_ms) / static_cast<double>(outcome.program_ms);
}

}  // namespace tallyhaven::testing
