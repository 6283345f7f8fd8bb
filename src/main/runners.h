#pragma once
// The command runners. Each gets its checked command request and returns the
// run's outcome. `save_path` is given only outside dry run.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "main/outcome.h"

namespace tallyhaven {

RunOutcome run_apple_sync(const Config& config, bool dry_run, const std::string& state_path,
                          const std::optional<std::string>& save_path, std::optional<int> days);
RunOutcome run_apple_finance(const Config& config, bool dry_run, const std::string& month,
                             const std::string& region);
RunOutcome run_google_sync(const Config& config, bool dry_run, const std::string& state_path,
                           const std::optional<std::string>& save_path);
RunOutcome run_push(const Config& config, bool dry_run, const std::string& file,
                    const std::string& kind, const std::string& period,
                    const std::optional<std::string>& filename);
RunOutcome run_watch(const Config& config, bool dry_run, const std::string& folder,
                     std::optional<std::uint64_t> every_minutes, const std::string& state_path,
                     const std::optional<std::string>& save_path);

}  // namespace tallyhaven
