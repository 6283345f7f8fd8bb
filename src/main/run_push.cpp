#include "main/runners.h"

namespace tallyhaven {

RunOutcome run_push(const Config&, bool, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&) {
  return RunOutcome::rejected("push: not built yet");
}

}  // namespace tallyhaven
