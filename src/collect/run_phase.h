#pragma once
// The loop of every phase: the sales days of `apple sync`, the files of a
// bucket listing of `google sync`, the files of a watched folder. It owns the
// order in which the items are tried, the decision to stop before the end
// and the count of what the next run still has to send, so that every
// collector stops, and says why, by the same rule.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "collect/phase.h"
#include "sink/ingest.h"

namespace tallyhaven {

// Handles one item; `done` is the number of items handled before it (for a
// progress line). Only an error that must end the whole command (the
// ingest service refused the token) comes back as an error; every other
// failure is the handler's to write and count.
using PhaseItemHandler = std::function<std::expected<void, IngestError>(std::size_t index, std::size_t done)>;
// Whether the item at `index` is one that the next run still has to send.
using PhaseStillToSend = std::function<bool(std::size_t index)>;

// Runs the `count` items of `phase` through `handle`, in order, but for
// the probes that the phase asks for after a streak of down items: each
// probe is the last item not yet handled. When the phase stops before the
// end, the result is its stop line, which counts with `still_to_send`
// every item the next run will ask for, untried and failed alike, in items
// of the noun `noun` ("day", "file"); nothing when every item was handled.
// The items not handled stay unrecorded, so the next run tries them.
std::expected<std::optional<std::string>, IngestError> run_phase(Phase& phase, std::size_t count,
                                                                 const PhaseItemHandler& handle,
                                                                 const PhaseStillToSend& still_to_send,
                                                                 std::string_view noun);

// The same over a container of items (a vector): `handle(item, done)` and
// `still_to_send(item)`.
template <class Items, class Handle, class StillToSend>
  requires requires(const Items& items) { items.size(); }
std::expected<std::optional<std::string>, IngestError> run_phase(Phase& phase, const Items& items,
                                                                 Handle&& handle, StillToSend&& still_to_send,
                                                                 std::string_view noun) {
  return run_phase(
      phase, items.size(), [&](std::size_t index, std::size_t done) { return handle(items[index], done); },
      [&](std::size_t index) { return still_to_send(items[index]); }, noun);
}

}  // namespace tallyhaven
