#pragma once
// The clocks and the sleep of the real system. The program reaches them
// through its environment (base/env.h), so that tests never wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tallyhaven {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread.
void sleep_thread(std::chrono::milliseconds duration);

// Seconds since the Unix epoch from the system clock.
std::int64_t unix_seconds_now();

// A monotonic clock reading, in milliseconds from an arbitrary origin.
std::int64_t monotonic_millis_now();

// Today's calendar date in the local time zone (TZ).
std::chrono::year_month_day local_date_today();

// `unix_seconds` as local time (TZ), "YYYY-MM-DD HH:MM:SS".
std::string local_time_text(std::int64_t unix_seconds);

}  // namespace tallyhaven
