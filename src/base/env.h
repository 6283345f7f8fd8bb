#pragma once
// Everything a run takes from the world outside the program: HTTP agents,
// clocks, sleeping, files and the console, plus the public service base
// URLs. main() builds the real one once and passes it down; tests build
// their own. Nothing in the program reaches the outside any other way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/console.h"
#include "base/file_system.h"

namespace tallyhaven {

class HttpAgent;

// The services the program talks to; each gets its own agent (one TLS
// connection for the run) with its own time limit. Monitor is the user's
// own ping URL.
enum class Service { Ingest, AppStoreConnect, Google, Monitor };

using AgentFactory = std::function<std::unique_ptr<HttpAgent>(Service)>;

extern const char* const kAppleApiBase;
extern const char* const kGoogleTokenUrl;
extern const char* const kGoogleStorageBase;  // Cloud Storage JSON API v1
extern const char* const kPlayApplicationsBase;

// The public endpoints, used where the configuration names no others.
struct ServiceBases {
  std::string apple_api = kAppleApiBase;
  std::string google_token = kGoogleTokenUrl;
  std::string google_storage = kGoogleStorageBase;
  std::string play_applications = kPlayApplicationsBase;
};

struct Clocks {
  std::function<std::int64_t()> unix_seconds = unix_seconds_now;
  std::function<std::int64_t()> monotonic_ms = monotonic_millis_now;
  std::function<std::chrono::year_month_day()> local_date = local_date_today;
};

struct Env {
  AgentFactory agents;
  Clocks clock;
  Sleeper backoff = sleep_thread;  // the pauses between the tries of a request
  Sleeper pace = sleep_thread;     // the pauses that spread a request budget running low
  Sleeper pause = sleep_thread;    // the pauses between `watch` passes
  Sleeper turn = sleep_thread;     // the pauses while a sync waits for another one on its state
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<Console> console;
  ServiceBases bases;
  // How long a run waits for another run's hold of the state lock before it
  // goes on without: far longer than any append or fold takes.
  std::chrono::milliseconds state_lock_wait{5000};
};

// A stop asked by SIGINT or SIGTERM, for the whole process: the run gives
// up what it waits for, sends no further request to a store or to the
// ingest service, ends the phase after its item in flight and ends with
// 128 + the signal. stop_signal() is 0 while no stop was asked.
// request_stop() is async-signal-safe: the signal handler calls it.
int stop_signal();
void request_stop(int signal);
void clear_stop_request();  // for tests

// "SIGINT", "SIGTERM", else the number.
std::string signal_name(int signal);

// The real system: libcurl agents trusting the built-in roots plus
// `extra_trusted_pem` (empty for the shipped program), the system clocks,
// files and console. Once a stop is asked, its waits end and its agents
// send nothing more, but to the monitor's ping URL.
Env system_env(std::string extra_trusted_pem = {});

}  // namespace tallyhaven
