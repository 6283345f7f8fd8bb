#include "main/runners.h"

namespace tallyhaven {

RunOutcome run_apple_finance(const Config&, bool, const std::string&, const std::string&) {
  return RunOutcome::rejected("apple finance: not built yet");
}

}  // namespace tallyhaven
