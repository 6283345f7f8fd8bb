#include "apple/apple_sync.h"

#include <iostream>

#include "apple/catalog_sync.h"
#include "apple/sales_sync.h"

namespace tallyhaven {

std::ostream& run_out(const AppleSyncRun& run) { return run.out ? *run.out : std::cout; }
std::ostream& run_err(const AppleSyncRun& run) { return run.err ? *run.err : std::cerr; }

void record_error(AppleSyncResult& result, const std::string& scope, const std::string& message,
                  std::ostream& err) {
  err << "  error [" << scope << "] " << message << "\n";
  err.flush();
  result.errors.push_back(SyncError{scope, message});
}

void save_if_asked(const State& state, const AppleSyncRun& run) {
  if (!run.save_path) return;
  std::expected<void, std::string> saved = save_state(state, *run.save_path);
  if (!saved) run_err(run) << "warning: " << saved.error() << "\n";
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
