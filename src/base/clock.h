#pragma once
// The clocks and the sleep of the run, injectable so that tests never wait.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tallyhaven {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread.
void sleep_thread(std::chrono::milliseconds duration);

// Seconds since the Unix epoch from the system clock.
std::int64_t unix_seconds_now();

// A monotonic clock reading, in milliseconds from an arbitrary origin.
using MonotonicClock = std::function<std::int64_t()>;
std::int64_t monotonic_millis_now();

}  // namespace tallyhaven
