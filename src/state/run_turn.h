#pragma once
// Runs of one sync on one state take turns. Two runs that start together
// (a manual `apple sync` beside the scheduled one) would otherwise fetch
// and upload every item side by side, since neither has recorded it yet
// when the other looks.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/env.h"
#include "state/state_paths.h"

namespace tallyhaven {

// How long a run waits for the one before it; a sync ends well within it.
inline constexpr std::chrono::minutes kTurnWait{10};
// How often it looks whether that run ended.
inline constexpr std::chrono::milliseconds kTurnPoll{200};

// "{file}.{command}.lock", the words of the command joined by "-": the lock
// that a run of `command` ("apple sync") holds on the state for its length.
std::string turn_lock_path(const StatePaths& paths, std::string_view command);

struct Turn {
  std::unique_ptr<FileLock> held;  // none: the run goes on without its turn
  bool beside = false;             // another run still had the turn after kTurnWait
};

// Takes the turn of `command` on the state, waiting through env.turn while
// another run has it: "another `{command}` is running on {file}; waiting
// for it to end (at most 10 minutes)" once on standard output, and a
// warning when the wait runs out, after which this run goes on beside the
// other one. Where no lock can be had at all (no such locks, a read-only
// folder) the run goes on without a word; the state's own lock says why.
// A stop asked by a signal ends the wait at once, without the turn.
Turn take_turn(const Env& env, const StatePaths& paths, std::string_view command);

}  // namespace tallyhaven
