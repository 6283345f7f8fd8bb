#pragma once
// `google sync`: the Play Console report bucket's sales, earnings and
// installs reports, with the Play apps batch between them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/sync_error.h"
#include "google/client.h"
#include "sink/ingest.h"
#include "state/state.h"

namespace tallyhaven {

struct GoogleSyncResult {
  SyncErrors errors;           // in the order they occurred
  std::uint64_t pushed = 0;    // uploaded
  std::uint64_t unchanged = 0; // same md5Hash as recorded, not downloaded
  std::uint64_t skipped = 0;   // sales/earnings names that are no Play report
};

// Lists "sales/", "earnings/" and "stats/installs/", uploads every report
// whose md5Hash differs from `state.pushed_files`, and sends the apps of the
// installs reports as the apps batch in between. Progress goes to standard
// output, item errors and warnings to standard error. After each upload the
// entry is remembered through `store`. Only Unauthorized ends
// it early.
std::expected<GoogleSyncResult, IngestError> google_sync(GoogleClient& client, IngestClient& ingest,
                                                         State& state,
                                                         StateStore& store, Console& console);

}  // namespace tallyhaven
