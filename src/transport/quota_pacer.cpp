#include "transport/quota_pacer.h"

#include <algorithm>

namespace tallyhaven {

namespace {

using std::chrono::milliseconds;

}  // namespace

std::uint64_t quota_reserve(std::uint64_t limit) {
  constexpr std::uint64_t kShare = 100 / QuotaPacer::kReservePercent;  // 1 in 20
  return std::max<std::uint64_t>(1, limit / kShare + (limit % kShare != 0 ? 1 : 0));
}

void QuotaPacer::Window::forget_before(std::int64_t now) {
  // A request counts until `length` has passed since it went out.
  const std::int64_t oldest = now - length.count();
  while (!own.empty() && own.front() <= oldest) own.pop_front();
  while (!others.empty() && others.front().first <= oldest) others.pop_front();
}

milliseconds QuotaPacer::Window::pause(std::int64_t now) const {
  if (!limit || !left) return milliseconds(0);
  const std::int64_t oldest = now - length.count();
  std::uint64_t others_held = 0;
  for (const auto& [at, held] : others) {
    if (at > oldest) others_held = std::max(others_held, held);
  }
  const std::uint64_t kept = quota_reserve(*limit);
  // The run's share of the window: what neither the reserve nor the
  // other users take.
  const std::uint64_t share = *limit > kept && *limit - kept > others_held ? *limit - kept - others_held : 0;
  const auto first_in = std::upper_bound(own.begin(), own.end(), oldest);
  const auto in_window = static_cast<std::uint64_t>(own.end() - first_in);
  if (share == 0) return length;
  if (in_window >= share) {
    // Room comes when the request that makes the count reach the share
    // ages out.
    const std::int64_t frees_at = *(first_in + static_cast<std::ptrdiff_t>(in_window - share)) + length.count();
    return milliseconds(std::max<std::int64_t>(1, frees_at - now));
  }
  // Beside other users, within the minute: evenly, so that a burst of
  // theirs finds room. Over the hour the share alone leaves them theirs;
  // spreading it over the whole hour would hold the run back for nothing.
  if (others_held == 0 || own.empty() || length > std::chrono::minutes(1)) return milliseconds(0);
  const std::int64_t spacing = length.count() / static_cast<std::int64_t>(std::min<std::uint64_t>(share, 1u << 30));
  return milliseconds(std::max<std::int64_t>(0, own.back() + spacing - now));
}

void QuotaPacer::note_sent() {
  const std::int64_t now = now_ms();
  for (Window* window : {&hour_, &minute_}) {
    window->forget_before(now);
    window->own.push_back(now);
  }
}

void QuotaPacer::note_window(Window& window, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> left,
                             std::int64_t now) {
  window.limit = limit;
  window.left = left;
  if (!limit || !left) return;
  window.forget_before(now);
  // What the answer says is spent, less the run's own requests in the
  // window: the other users' part.
  const std::uint64_t spent = *limit > *left ? *limit - *left : 0;
  const auto own = static_cast<std::uint64_t>(window.own.size());
  window.others.emplace_back(now, spent > own ? spent - own : 0);
}

void QuotaPacer::note(const RateLimit& seen) {
  const bool hour = seen.hour_limit && seen.hour_left;
  const bool minute = seen.minute_limit && seen.minute_left;
  if (!hour && !minute) return;
  const std::int64_t now = now_ms();
  if (hour) {
    seen_.hour_limit = seen.hour_limit;
    seen_.hour_left = seen.hour_left;
    note_window(hour_, seen.hour_limit, seen.hour_left, now);
  }
  if (minute) {
    seen_.minute_limit = seen.minute_limit;
    seen_.minute_left = seen.minute_left;
    note_window(minute_, seen.minute_limit, seen.minute_left, now);
  } else {
    // A minute budget that the last answer did not mention says nothing
    // about the next request.
    seen_.minute_limit.reset();
    seen_.minute_left.reset();
    minute_.limit.reset();
    minute_.left.reset();
  }
}

milliseconds QuotaPacer::pause_before_next() const {
  const std::int64_t now = now_ms();
  return std::max(hour_.pause(now), minute_.pause(now));
}

RateLimit QuotaPacer::holding_back() const {
  const std::int64_t now = now_ms();
  const milliseconds hour = hour_.pause(now);
  const milliseconds minute = minute_.pause(now);
  RateLimit low;
  if (hour <= milliseconds(0) && minute <= milliseconds(0)) return low;
  if (hour >= minute) {
    low.hour_limit = seen_.hour_limit;
    low.hour_left = seen_.hour_left;
  } else {
    low.minute_limit = seen_.minute_limit;
    low.minute_left = seen_.minute_left;
  }
  return low;
}

}  // namespace tallyhaven
