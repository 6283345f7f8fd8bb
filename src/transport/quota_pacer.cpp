#include "transport/quota_pacer.h"

#include <algorithm>


namespace tallyhaven {

namespace {

using std::chrono::milliseconds;

// The gap that spreads `left` requests over `window`, when `left` is under
// the reserve of `limit`.
milliseconds spread(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> left,
                    milliseconds window) {
  if (!limit || !left || *left >= quota_reserve(*limit)) return milliseconds(0);
  return window / static_cast<std::int64_t>(std::max<std::uint64_t>(*left, 1));
}

}  // namespace

std::uint64_t quota_reserve(std::uint64_t limit) {
  return std::max<std::uint64_t>(1, (limit * QuotaPacer::kReservePercent + 99) / 100);
}

void QuotaPacer::note(const RateLimit& seen) {
  const bool hour = seen.hour_limit && seen.hour_left;
  const bool minute = seen.minute_limit && seen.minute_left;
  if (!hour && !minute) return;
  if (hour) {
    seen_.hour_limit = seen.hour_limit;
    seen_.hour_left = seen.hour_left;
  }
  if (minute) {
    seen_.minute_limit = seen.minute_limit;
    seen_.minute_left = seen.minute_left;
  } else {
    // A minute budget that the last answer did not mention says nothing
    // about the next request.
    seen_.minute_limit.reset();
    seen_.minute_left.reset();
  }
  seen_at_ms_ = now_ms();
}

milliseconds QuotaPacer::gap() const {
  return std::max(spread(seen_.hour_limit, seen_.hour_left, std::chrono::hours(1)),
                  spread(seen_.minute_limit, seen_.minute_left, std::chrono::minutes(1)));
}

milliseconds QuotaPacer::pause_before_next() const {
  const milliseconds wanted = gap();
  if (wanted <= milliseconds(0)) return milliseconds(0);
  const milliseconds since(std::max<std::int64_t>(0, now_ms() - seen_at_ms_));
  return std::max(milliseconds(0), wanted - since);
}

}  // namespace tallyhaven
