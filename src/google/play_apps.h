#pragma once
// App titles and production versions from the Google Play Developer API,
// sent to the ingest service as the "apps" batch.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/sync_error.h"
#include "google/client.h"
#include "sink/ingest.h"

namespace tallyhaven {

struct PlayApp {
  std::string package;
  std::optional<std::string> name;             // trimmed listing title, never empty
  std::optional<std::string> current_version;  // from the first completed production release
  bool operator==(const PlayApp&) const = default;
};

// The first dotted number of a release name such as "1.4.2 (120)": a run of
// digits and dots that starts at a digit not preceded by a letter or digit,
// without trailing dots, holding a dot, at most 20 characters.
std::optional<std::string> version_from_release_name(std::string_view name);

// The title of the listing in `default_language` (exact match), else of the
// first listing; trimmed; none when missing, not a string or blank.
// `listings` is the listings resource (its `listings` array), may be null.
std::optional<std::string> listing_title(const Json& listings, const std::string& default_language);

// The version of the first "completed" release of the "production" track in
// the tracks resource (may be null); later releases are never looked at.
std::optional<std::string> production_version(const Json& tracks);

// GET {app_url}/edits/{edit_id}/{resource} with `authorization` as the
// Authorization header, retried; the parsed body on 200, else null (for a
// transport failure, another status, or a body that is not JSON alike).
Json edit_resource(GoogleClient& client, const std::string& app_url, const std::string& edit_id,
                   const std::string& resource, const std::string& authorization);

// Opens an edit for `package`, reads its details, listings and tracks,
// and always closes the edit again (one DELETE, outcome ignored). Errors:
// the sign-in or transport text, or "{status}: {message}" when the edit
// can't be opened.
std::expected<PlayApp, std::string> play_app_info(GoogleClient& client, const std::string& package);

// {"apps": [...]} with one element per app in ascending package order.
Json play_apps_batch(std::vector<PlayApp> apps);

// Looks every package up, writes one note line to standard output when some lookups
// failed, and sends the apps found as the "apps" batch ("  apps: {n} Play
// apps" on success). Returns nothing when done, a "google_apps" SyncError
// when the batch failed, or the Unauthorized IngestError.
std::expected<std::optional<SyncError>, IngestError> push_play_apps(
    GoogleClient& client, IngestClient& ingest, const std::set<std::string>& packages,
    Console& out);

}  // namespace tallyhaven
