#pragma once
// What every runner gets besides the environment and its own request.

#include <optional>
#include <string>

#include "config/config.h"

namespace tallyhaven {

class RunMonitor;

struct RunContext {
  const Config& config;
  std::string state_path;  // read in every mode
  bool dry_run = false;
  // Told what the command did, for the pings, the metrics and --json; none
  // when nothing watches the run.
  RunMonitor* monitor = nullptr;

  // Where the collectors save the state: nowhere in dry run, so that a dry
  // run never changes what a later real run sends.
  std::optional<std::string> save_path() const {
    return dry_run ? std::nullopt : std::optional<std::string>(state_path);
  }
};

}  // namespace tallyhaven
