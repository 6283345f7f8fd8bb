#pragma once
// The second phase of `apple sync`: the apps with their current versions,
// the release items, and the new customer reviews of each app.

#include <expected>
#include <string>

#include "apple/apple_sync.h"

namespace tallyhaven {

std::string apps_path();
// The app id is percent-encoded as one path segment (App Store ids are
// digits and pass unchanged).
std::string versions_path(const std::string& app_id);
std::string reviews_path(const std::string& app_id);

// The app item of the `apps` batch.
Json app_item(const Json& app, const std::string& platform,
              const std::optional<std::string>& current_version);

// The run's time as UTC "%Y-%m-%dT%H:%M:%SZ".
std::string utc_time_text(std::int64_t unix_seconds);

// Lists the apps and their versions, sends the `apps` and `releases`
// batches, then each app's new reviews; saves the state after each app
// whose reviews were all read and accepted. Ends early only on
// Unauthorized.
std::expected<void, IngestError> sync_catalog(AppleClient& client, IngestClient& ingest,
                                              State& state, const AppleSyncRun& run,
                                              AppleSyncResult& result);

}  // namespace tallyhaven
