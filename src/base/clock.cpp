/*
 * Wraps the system's clocks and time zone rules in small functions: a sleep, wall time, elapsed
 * time, and local dates as a value or as text.
 */
#include "base/clock.h"

#include <ctime>
#include <thread>

namespace tallyhaven {

void sleep_thread(std::chrono::milliseconds duration) {
  // Zero and negative durations return at once.
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Never goes backwards when the system time is changed, but its zero point is arbitrary, so only
// differences between two readings mean anything.
std::int64_t monotonic_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::chrono::year_month_day local_date_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (localtime_r(&now, &parts) == nullptr) {
    // Without local time, today's date is taken in UTC.
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(
        std::chrono::system_clock::now())};
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  return std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

std::string local_time_text(std::int64_t unix_seconds) {
  const auto when = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  // Without a usable time zone the moment is still worth showing, in UTC.
  if (localtime_r(&when, &parts) == nullptr && gmtime_r(&when, &parts) == nullptr) return "?";
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return "?";
  return text;
}

}  // namespace tallyhaven
