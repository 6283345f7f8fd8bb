#include "collect/run_phase.h"

#include <vector>

namespace tallyhaven {

std::expected<std::optional<std::string>, IngestError> run_phase(Phase& phase, std::size_t count,
                                                                 const PhaseItemHandler& handle,
                                                                 const PhaseStillToSend& still_to_send,
                                                                 std::string_view noun) {
  phase.name_items(noun);
  std::vector<bool> handled(count, false);
  std::size_t front = 0;     // the next item in order
  std::size_t back = count;  // the probes are taken from the far end, before it
  std::size_t done = 0;
  Phase::Next next = Phase::Next::GoOn;
  // What comes after an item when the loop goes on in order: the next one
  // not yet handled (a probe may have taken one further along).
  phase.set_upcoming([&handled, count](std::size_t index) -> std::optional<std::size_t> {
    for (std::size_t at = index + 1; at < count; ++at) {
      if (!handled[at]) return at;
    }
    return std::nullopt;
  });
  // The loop's items are gone once it returns, however it returns.
  struct Forget {
    Phase& phase;
    ~Forget() { phase.set_upcoming({}); }
  } forget{phase};
  for (;;) {
    std::optional<std::size_t> index;
    if (next == Phase::Next::Probe) {
      // As far from the failing items as the list goes, so that a longer
      // run of bad items does not hide a service that works.
      while (back > 0 && handled[back - 1]) --back;
      if (back > 0) index = back - 1;
    } else {
      while (front < count && handled[front]) ++front;
      if (front < count) index = front;
    }
    if (!index) return std::optional<std::string>();
    handled[*index] = true;
    phase.begin_item();
    std::expected<void, IngestError> result = handle(*index, done++);
    if (!result) return std::unexpected(result.error());
    next = phase.end_item();
    if (next != Phase::Next::Stop) continue;
    // Untried and failed alike: everything the next run will ask for.
    std::size_t left = 0;
    for (std::size_t at = 0; at < count; ++at) {
      if (still_to_send(at)) ++left;
    }
    return std::optional<std::string>(phase.stop_text(noun, left));
  }
}

}  // namespace tallyhaven
