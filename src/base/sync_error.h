#pragma once
#include <string>
#include <vector>

namespace tallyhaven {

// One error collected during a sync. `scope` is a report kind
// ("apple_sales", "google_sales", ...) or a batch label ("apple_apps",
// "google_apps", ...). Syncs return them in the order they occurred.
struct SyncError {
  std::string scope;
  std::string message;
  bool operator==(const SyncError&) const = default;
};

using SyncErrors = std::vector<SyncError>;

}  // namespace tallyhaven
