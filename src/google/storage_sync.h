#pragma once
// The Play Console report bucket: listing it, downloading its objects, and
// the whole report sync of `google sync`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/sync_error.h"
#include "google/client.h"
#include "sink/ingest.h"
#include "state/state.h"

namespace tallyhaven {

inline constexpr std::size_t kListingPageLimit = 20 * 1024 * 1024;
inline constexpr std::size_t kObjectLimit = 200 * 1024 * 1024;

struct BucketObject {
  std::string name;      // full object name, prefix included
  std::string md5_hash;  // as listed; empty when the listing has none
  bool operator==(const BucketObject&) const = default;
};

struct GoogleSyncResult {
  SyncErrors errors;           // in the order they occurred
  std::uint64_t pushed = 0;    // uploaded
  std::uint64_t unchanged = 0; // same md5Hash as recorded, not downloaded
  std::uint64_t skipped = 0;   // sales/earnings names that are no Play report
};

// Every object under `prefix`, following nextPageToken, in page order. Each
// page is read up to 20 MiB. Errors: the sign-in or transport text
// unchanged, "list {prefix}: {detail}" for a status other than 200, "list
// {prefix}: bad JSON: {error}", "list {prefix}: the listing repeats its
// nextPageToken" when a page names a token seen before; a failing page
// discards earlier pages.
std::expected<std::vector<BucketObject>, std::string> list_objects(GoogleClient& client,
                                                                   const std::string& prefix);

// The object's bytes, read up to 200 MiB. Errors: the sign-in or transport
// text unchanged, or "download {object}: {detail}" for a status other than 200.
std::expected<std::string, std::string> download_object(GoogleClient& client,
                                                        const std::string& object);

// The user-facing detail for a Cloud Storage answer other than 200: hints
// for 403 and 404, then the service's error.message (first 200 characters).
std::string storage_error_detail(const GoogleClient& client, const HttpAnswer& answer);

// The text after the last "/" of an object name (the whole name without one).
std::string last_segment(const std::string& object);

// Lists "sales/", "earnings/" and "stats/installs/", uploads every report
// whose md5Hash differs from `state.pushed_files`, and sends the apps of the
// installs reports as the apps batch in between. Progress goes to `out`,
// item errors and warnings to `err`. After each upload the state is saved
// to `save_path` when one is given. Only Unauthorized ends it early.
std::expected<GoogleSyncResult, IngestError> google_sync(GoogleClient& client, IngestClient& ingest,
                                                         State& state,
                                                         const std::optional<std::string>& save_path,
                                                         std::ostream& out, std::ostream& err);

}  // namespace tallyhaven
