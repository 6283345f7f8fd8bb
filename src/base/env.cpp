/*
 * Keeps the default service addresses and one stop flag for the whole process, where a signal
 * handler leaves the signal's number for the run to poll.
 */
#include "base/env.h"

#include <atomic>
#include <csignal>

namespace tallyhaven {

const char* const kAppleApiBase = "https://api.appstoreconnect.apple.com";
const char* const kGoogleTokenUrl = "https://oauth2.googleapis.com/token";
const char* const kGoogleStorageBase = "https://storage.googleapis.com/storage/v1";
const char* const kPlayApplicationsBase =
    "https://androidpublisher.googleapis.com/androidpublisher/v3/applications";

namespace {

// Lock-free, so that a signal handler may store to it.
std::atomic<int> stop_asked{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int stop_signal() { return stop_asked.load(std::memory_order_relaxed); }
// A later signal replaces the number of an earlier one. Relaxed order is enough because the number
// is the whole message: no other data is published with it.
void request_stop(int signal) { stop_asked.store(signal, std::memory_order_relaxed); }
void clear_stop_request() { stop_asked.store(0, std::memory_order_relaxed); }

std::string signal_name(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return std::to_string(signal);
}

}  // namespace tallyhaven
