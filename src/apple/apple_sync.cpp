/*
 * Runs the sales phase, then the catalog phase, both adding to one result and one state. A phase
 * that returns an error ends the sync at once: the catalog is not started after a failed sales
 * phase, and the result's counts are not returned.
 */
#include "apple/apple_sync.h"

#include "apple/catalog_sync.h"
#include "apple/sales_sync.h"
#include "base/text.h"

namespace tallyhaven {

void record_error(AppleSyncResult& result, const std::string& scope, const std::string& message,
                  const AppleSyncRun& run) {
  // Only the console line goes through printable_line; the result keeps the message unchanged.
  run.env->console->err("  error [" + scope + "] " + printable_line(message) + "\n");
  result.errors.push_back(SyncError{scope, message});
}

void remember(State& state, const StateEntry& entry, const AppleSyncRun& run) {
  run.store->remember(state, entry);
}

std::expected<AppleSyncResult, IngestError> apple_sync(AppleClient& client, IngestClient& ingest,
                                                       State& state, const AppleSyncRun& run) {
  AppleSyncResult result;
  std::expected<void, IngestError> phase = sync_sales(client, ingest, state, run, result);
  if (!phase) return std::unexpected(phase.error());
  phase = sync_catalog(client, ingest, state, run, result);
  if (!phase) return std::unexpected(phase.error());
  return result;
}

}  // namespace tallyhaven
