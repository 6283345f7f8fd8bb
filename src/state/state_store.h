#pragma once
// Reading and writing the state: loading the file and its log, saving the
// file whole, and the store through which a run remembers what it sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "state/run_turn.h"
#include "state/state_log.h"
#include "state/state_paths.h"
#include "state/state_text.h"
#include "state/state_value.h"

namespace tallyhaven {

// What loading found, for `status` and the load warnings.
struct StateFindings {
  enum class File { Missing, Read, Damaged, Unreadable };
  File file = File::Missing;
  std::string file_problem;  // Damaged: the reader's detail; Unreadable: the system's error
  bool log_found = false;
  std::string log_problem;  // the log is there but could not be read
  LogReading log;
  FileError lock_problem;  // why the shared lock was not taken (read without it)
};

// The state file and its log as they stood when read (none: not there);
// while both are the same, what was read from them still holds.
struct StateVersion {
  std::optional<FileInfo> file;
  std::optional<FileInfo> log;
  bool operator==(const StateVersion&) const = default;
};

struct LoadedState {
  State state;
  StateFindings found;
  StateVersion version;
  bool unchanged = false;  // still at StateReading::known: nothing was read
};

struct StateReading {
  // Make the lock file when it is missing. Without this (a dry run, which
  // makes nothing) a missing lock file means reading without the lock.
  bool create_lock = false;
  bool use_lock = true;  // false: this file system has no locks
  std::chrono::milliseconds lock_wait{5000};
  // A version read before: when the file and the log are still at it,
  // neither is read again (a later `watch` pass over an unchanged state).
  const StateVersion* known = nullptr;
};

// Reads the file and then its log, under the shared lock so that no fold
// runs between the two reads. A folder that does not exist yet is read
// without a lock (there is nothing to read). Never fails and writes
// nothing.
LoadedState read_state(FileSystem& files, const StatePaths& paths, const StateReading& how);

// The warning lines (each "warning: …\n") for a damaged or unreadable file,
// an unreadable log, skipped log lines and a lock that was not taken.
std::vector<std::string> state_warnings(const StatePaths& paths, const StateFindings& found);

// What the state holds for a run that only reads it: read_state of the
// resolved `path` without making anything, its warnings written to the
// environment's standard error.
State load_state(const Env& env, const std::string& path);

// Writes through the temporary file: write, fsync, rename, folder sync.
// Errors: "state dir {folder}: …" (also when the folder sync after the
// rename fails: the file is then new but maybe not durable),
// "state {tmp}: …", "state {file}: …".
std::expected<void, std::string> save_state(FileSystem& files, const State& state, const StatePaths& paths);
// The same for the resolved `path`.
std::expected<void, std::string> save_state(FileSystem& files, const State& state, const std::string& path);

// The log and the lock of the state file at `path` as it is written, and
// the file a save of it writes before its rename.
std::string state_log_path(const std::string& path);
std::string state_lock_path(const std::string& path);
std::string temporary_state_path(const std::string& path);

// Under the exclusive lock, reads the state file and the log anew, writes
// their union through save_state and empties the log. Nothing is done
// while the log holds no line. On error nothing that was remembered is
// lost: the old file and the log stay. Errors: those of save_state,
// "state {lock}: …", "state {file}: …" when the file exists but can't be
// read, "state {log}: …" (also for a log too large to read).
std::expected<void, std::string> fold_state(FileSystem& files, const std::string& path);

// The log is folded into the file once it is larger than this and than the
// state file, so that the folds of a long run cost time linear in its
// entries.
inline constexpr std::uint64_t kFoldLogBytes = 1024 * 1024;

// Through a store a run remembers what the ingest service accepted. Each
// entry is appended to the log with one write and fdatasync under the lock;
// an entry that could not be written (a full disk, a lock held too long by
// another run) stays pending and goes out with the next append or fold, so
// nothing is lost while the run lasts. Without `writes` (a dry run) nothing
// is created, written or locked: the entries stay in memory. Every warning
// is written once per run, however often its cause comes back.
class StateStore {
 public:
  StateStore(const Env& env, const std::string& path, bool writes);

  const StatePaths& paths() const { return paths_; }

  // Takes this run's turn among the runs of `command` ("apple sync") on the
  // state, held until the store is destroyed (run_turn.h); call it before
  // load(), which then sees what the run before recorded. When the wait
  // ran out, this run goes on beside the other one and each remember()
  // also brings the other run's entries into the state, so that an item
  // it recorded meanwhile is found unchanged instead of sent again. A dry
  // run sends nothing and takes no turn.
  void take_turn(std::string_view command);

  // What all runs recorded until now (file and log, read anew under the
  // shared lock, with the warnings of load_state), and on top of it what
  // this run remembered that is not on disk. While neither file changed
  // since the last load, what that load read is used again.
  // The state is the store's own, so that a run that loads again and again
  // (each `watch` pass) holds its maps once: it lives as long as the store,
  // each load() sets it anew, and it changes only through remember().
  // Take a copy to change it otherwise.
  State& load();

  // Sets the entry in `state` and appends it with the pending ones (beside
  // another run, also taking in the entries that run recorded). When
  // the log has outgrown kFoldLogBytes and the state file it is folded,
  // unless a fold failed since the last finish(): then only finish() tries.
  void remember(State& state, const StateEntry& entry);

  // The end of a run (and of each `watch` pass): writes the pending entries
  // and folds the log into the file.
  void finish();

  // Entries the ingest service accepted that are neither in the log nor in
  // the file (none in a dry run), and the error that kept the last of them
  // out.
  std::size_t unsaved() const { return writes_ ? pending_.size() : 0; }
  const std::string& unsaved_reason() const { return last_error_; }

 private:
  enum class Wait { Bounded, Brief };
  std::expected<std::unique_ptr<FileLock>, std::string> lock(Wait wait);
  std::expected<std::uint64_t, std::string> append_pending(Wait wait);
  void failed(const std::string& message);
  void warn_once(const std::string& line);
  void take_in_others(State& state);

  const Env& env_;
  StatePaths paths_;
  bool writes_;
  std::vector<StateEntry> pending_;
  std::string last_error_;
  std::set<std::string> warned_;
  std::optional<LoadedState> last_;  // the last read, kept while the files stay the same
  // last_->state is the state that load() handed out, with other runs'
  // entries taken in: no more what the files at last_->version hold.
  bool merged_ = false;
  bool unlocked_ = false;     // this file system has no locks: go on without
  bool lock_held_ = false;    // another run held the lock past the wait
  bool fold_failed_ = false;  // no more folds before finish()
  Turn turn_;
  std::set<std::pair<StateMap, std::string>> own_;  // the entries this run remembered
};

// After finish(): when entries were not remembered, one error line that
// says why, and true (the run then ends with status 1).
bool report_unsaved_state(Console& console, const StateStore& store);

}  // namespace tallyhaven
