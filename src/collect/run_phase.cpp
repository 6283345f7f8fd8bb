#include "collect/run_phase.h"

namespace tallyhaven {

std::expected<std::optional<std::string>, IngestError> run_phase(Phase& phase, std::size_t count,
                                                                 const PhaseItemHandler& handle,
                                                                 const PhaseStillToSend& still_to_send,
                                                                 std::string_view noun) {
  for (std::size_t index = 0; index < count; ++index) {
    phase.begin_item();
    std::expected<void, IngestError> handled = handle(index, index);
    if (!handled) return std::unexpected(handled.error());
    if (!phase.end_item()) continue;
    std::size_t left = 0;
    for (std::size_t rest = index + 1; rest < count; ++rest) {
      if (still_to_send(rest)) ++left;
    }
    return std::optional<std::string>(phase.stop_text(noun, left));
  }
  return std::optional<std::string>();
}

}  // namespace tallyhaven
