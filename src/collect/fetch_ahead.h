#pragma once
// The two services of a phase in step: while one item is uploaded to the
// ingest service, the next item's fetch from the store is already in
// flight. One request in flight per service, each service's requests in
// the order of a run without it; what the fetch brings is taken when its
// item's turn comes, so the lines, the state and the phase's decisions
// stay as they were.

#include <cstddef>
#include <functional>
#include <optional>

#include "collect/phase.h"

namespace tallyhaven {

class FetchAhead {
 public:
  // `fetches(index)` tells whether the item at `index` sends a request to
  // the store; `start(index)` sends that request ahead of its turn (or does
  // nothing when it cannot).
  FetchAhead(std::function<bool(std::size_t)> fetches, std::function<void(std::size_t)> start)
      : fetches_(std::move(fetches)), start_(std::move(start)) {}

  // Called after the fetch of the item at `index` and before its upload:
  // starts the fetch of the next item of the phase's loop that fetches,
  // when `phase` allows. May the upload make the loop probe an item
  // further along instead, the phase does not allow it.
  void before_upload(const Phase& phase, std::size_t index) const {
    if (!phase.may_overlap()) return;
    for (std::optional<std::size_t> next = phase.upcoming(index); next; next = phase.upcoming(*next)) {
      if (!fetches_(*next)) continue;
      start_(*next);
      return;
    }
  }

 private:
  std::function<bool(std::size_t)> fetches_;
  std::function<void(std::size_t)> start_;
};

}  // namespace tallyhaven
