#include "main/runners.h"

namespace tallyhaven {

RunOutcome run_google_sync(const Config&, bool, const std::string&, const std::optional<std::string>&) {
  return RunOutcome::rejected("google sync: not built yet");
}

}  // namespace tallyhaven
