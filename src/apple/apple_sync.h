#pragma once
// `apple sync` in one pass: the daily sales reports, then the apps, their
// release items and the new customer reviews.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "apple/client.h"
#include "base/env.h"
#include "base/sync_error.h"
#include "sink/ingest.h"
#include "state/state.h"

namespace tallyhaven {

// Counts and errors of one `apple sync`; all counts start at zero.
struct AppleSyncResult {
  SyncErrors errors;  // in the order they were met
  std::uint64_t uploaded = 0;
  std::uint64_t no_sales = 0;
  std::uint64_t not_published = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t kept = 0;
  std::uint64_t apps = 0;
  std::uint64_t releases = 0;
  std::uint64_t reviews = 0;
};

// What one sync reads from and writes to besides the services: the
// environment (console, files, and the UTC clock used for the release
// items' `state_at`), the store that remembers each accepted change and the
// window.
struct AppleSyncRun {
  const Env* env = nullptr;
  StateStore* store = nullptr;
  std::optional<int> days;  // --days, 1 to 1100
  std::chrono::year_month_day today;  // the local calendar date, never in the window
};

// Writes "  error [{scope}] {message}" to standard error and appends the error.
void record_error(AppleSyncResult& result, const std::string& scope, const std::string& message,
                  const AppleSyncRun& run);

// Sets the entry in `state` and remembers it through the run's store; a
// failure is only a warning line, the sync goes on.
void remember(State& state, const StateEntry& entry, const AppleSyncRun& run);

// Both phases. Only the ingest service's refusal of the token ends the sync
// early (the state keeps every day and app accepted before it); every other
// failure is recorded in the result and the sync goes on.
std::expected<AppleSyncResult, IngestError> apple_sync(AppleClient& client, IngestClient& ingest,
                                                       State& state, const AppleSyncRun& run);

}  // namespace tallyhaven
