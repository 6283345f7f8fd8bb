#include "main/runners.h"

namespace tallyhaven {

RunOutcome run_apple_sync(const Config&, bool, const std::string&, const std::optional<std::string>&, std::optional<int>) {
  return RunOutcome::rejected("apple sync: not built yet");
}

}  // namespace tallyhaven
