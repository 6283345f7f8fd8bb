#include "main/runners.h"

namespace tallyhaven {

RunOutcome run_watch(const Config&, bool, const std::string&, std::optional<std::uint64_t>, const std::string&, const std::optional<std::string>&) {
  return RunOutcome::rejected("watch: not built yet");
}

}  // namespace tallyhaven
