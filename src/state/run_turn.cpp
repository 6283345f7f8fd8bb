/*
 * Takes a lock file named after the state file and the command, trying again at intervals while
 * another run holds it. Each way out returns a Turn: with the lock held, without it, or marked as
 * going on beside the other run.
 */
#include "state/run_turn.h"

#include <cerrno>

#include "base/text.h"
#include "state/state_folder.h"

namespace tallyhaven {

std::string turn_lock_path(const StatePaths& paths, std::string_view command) {
  std::string name(command);
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return paths.file + "." + name + ".lock";
}

Turn take_turn(const Env& env, const StatePaths& paths, std::string_view command) {
  Turn turn;
  if (!make_state_folder(*env.files, paths.file)) return turn;
  const std::string path = turn_lock_path(paths, command);
  const std::string named = "`" + std::string(command) + "` is running on " + printable_line(paths.file);
  for (std::chrono::milliseconds waited{0};; waited += kTurnPoll) {
    auto lock = env.files->lock(path, LockRequest{LockKind::Exclusive, true, std::chrono::milliseconds(0)});
    if (lock) {
      turn.held = std::move(*lock);
      return turn;
    }
    // EWOULDBLOCK means that another holder has the lock; waiting can't help with other errors.
    if (lock.error().code() != EWOULDBLOCK) return turn;
    if (waited.count() == 0) {
      env.console->out("another " + named + "; waiting for it to end (at most " +
                       std::to_string(kTurnWait.count()) + " minutes)\n");
    }
    // A stop asked while waiting ends the wait: the run then sends nothing.
    if (stop_signal() != 0) return turn;
    // `waited` adds up the pauses, not clock time: 3000 pauses of 200 ms make the 10 minutes, and
    // the lock is tried once more before giving up.
    if (waited >= kTurnWait) {
      env.console->err("warning: another " + named + " after " + std::to_string(kTurnWait.count()) +
                       " minutes; going on beside it, each item checked against what it recorded\n");
      turn.beside = true;
      return turn;
    }
    env.turn(kTurnPoll);
  }
}

}  // namespace tallyhaven
