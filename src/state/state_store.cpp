// Remembering entries durably: an append-only log beside the state file,
// folded into the file now and then. Every writer holds the exclusive lock
// and every reader the shared one, so runs that overlap keep and see each
// other's entries.

#include "state/state_store.h"

#include <cerrno>
#include <expected>
#include <string>

#include "base/file_system.h"
#include "base/text.h"
#include "state/state_folder.h"

namespace tallyhaven {
namespace {

// ENOTDIR: a file stands where a folder of the path should be, so nothing
// can be there yet either; making the folder is what fails, and says so.
bool is_missing(const FileError& error) { return error.code() == ENOENT || error.code() == ENOTDIR; }

bool has_no_locks(const FileError& error) { return error.code() == ENOLCK || error.code() == EOPNOTSUPP; }

bool is_held(const FileError& error) { return error.code() == EWOULDBLOCK; }

std::string lines_of(const std::vector<StateEntry>& entries) {
  std::string lines;
  for (const StateEntry& entry : entries) lines += state_log_line(entry);
  return lines;
}

// The length of the log up to its last line feed. A writer that died in its
// write (or a crash before fdatasync) can leave part of a line at the end;
// the next line must not be glued to it.
std::expected<std::uint64_t, std::string> complete_length(WritableFile& log, std::uint64_t size) {
  constexpr std::size_t kChunk = 4096;
  for (std::uint64_t end = size; end > 0;) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end, kChunk));
    auto chunk = log.read_at(end - count, count);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->size() != count) return std::unexpected(std::string("the file shrank while read"));
    if (auto lf = chunk->rfind('\n'); lf != std::string::npos) return end - count + lf + 1;
    end -= count;
  }
  return 0;
}

// The append itself, with the lock held and the log open.
std::expected<std::uint64_t, std::string> append_lines(WritableFile& log, std::string_view lines) {
  auto size = log.size();
  if (!size) return std::unexpected(size.error());
  auto complete = complete_length(log, *size);
  if (!complete) return std::unexpected(complete.error());
  if (*complete != *size) {
    if (auto cut = log.truncate(*complete); !cut) return std::unexpected(cut.error());
  }
  if (auto written = log.append(lines); !written) return std::unexpected(written.error());
  if (auto synced = log.sync_data(); !synced) return std::unexpected(synced.error());
  return *complete + lines.size();
}

// Appends `lines` to the log; the lock is held. Returns the log's size.
std::expected<std::uint64_t, std::string> append_to_log(FileSystem& files, const StatePaths& paths,
                                                        std::string_view lines) {
  auto log = files.open_for_writing(paths.log, WriteMode::AppendOrCreate);
  if (!log) return std::unexpected("state " + paths.log + ": " + log.error());
  auto appended = append_lines(**log, lines);
  auto closed = (*log)->close();
  if (!appended) return std::unexpected("state " + paths.log + ": " + appended.error());
  if (!closed) return std::unexpected("state " + paths.log + ": " + closed.error());
  // The first lines of a new log: the log's name must survive a crash too.
  if (*appended == lines.size()) {
    if (auto synced = sync_state_folder(files, paths.folder); !synced) return std::unexpected(synced.error());
  }
  return *appended;
}

// The state file read a part at a time, so that its text is never held
// whole beside the maps it fills.
std::expected<std::expected<State, std::string>, FileError> read_state_file(FileSystem& files,
                                                                          const std::string& path) {
  auto file = files.open_for_reading(path, kStateFileLimit);
  if (!file) return std::unexpected(file.error());
  return read_state_text(**file);
}

// The fold with the exclusive lock held; `extra` (entries not in the log)
// are written into the file too. Returns whether the file was written.
std::expected<bool, std::string> fold_locked(FileSystem& files, const StatePaths& paths,
                                             const std::vector<StateEntry>& extra) {
  std::string log_bytes;
  std::unique_ptr<WritableFile> log;
  if (auto info = files.file_info(paths.log); info && info->size > 0) {
    auto opened = files.open_for_writing(paths.log, WriteMode::AppendOrCreate);
    if (!opened) return std::unexpected("state " + paths.log + ": " + opened.error());
    log = std::move(*opened);
    auto size = log->size();
    if (!size) return std::unexpected("state " + paths.log + ": " + size.error());
    if (*size > kStateFileLimit) {
      return std::unexpected("state " + paths.log + ": larger than " + std::to_string(kStateFileLimit) +
                             " bytes, kept as it is");
    }
    auto bytes = log->read_at(0, static_cast<std::size_t>(*size));
    if (!bytes) return std::unexpected("state " + paths.log + ": " + bytes.error());
    log_bytes = std::move(*bytes);
  }
  if (log_bytes.find('\n') == std::string::npos && extra.empty()) return false;
  State state;
  if (auto read = read_state_file(files, paths.file)) {
    // A damaged file is replaced, as by every save; the run's start warned.
    if (*read) state = std::move(**read);
  } else if (!is_missing(read.error())) {
    // Writing the log alone would throw away everything the file holds.
    return std::unexpected("state " + paths.file + ": " + read.error());
  }
  (void)apply_state_log(log_bytes, state);
  for (const StateEntry& entry : extra) apply_state_entry(state, entry);
  // save_state synced the folder after its rename, so the file holds the
  // log's entries on disk before the log loses them; when that sync failed
  // the log stays as it is.
  if (auto saved = save_state(files, state, paths); !saved) return std::unexpected(saved.error());
  if (log) {
    // Should this fail, or not reach the disk before a crash, the lines are
    // applied once more at the next load or fold: the same entries again,
    // which changes nothing.
    if (auto emptied = log->truncate(0); !emptied) {
      return std::unexpected("state " + paths.log + ": " + emptied.error());
    }
    (void)log->close();
  }
  return true;
}

std::string lock_problem_text(const StatePaths& paths, const FileError& problem) {
  if (is_held(problem)) return "state " + paths.lock + ": another run holds the lock";
  return "state " + paths.lock + ": " + problem;
}

}  // namespace

LoadedState read_state(FileSystem& files, const StatePaths& paths, const StateReading& how) {
  LoadedState out;
  std::unique_ptr<FileLock> held;
  if (how.use_lock) {
    auto lock = files.lock(paths.lock, LockRequest{LockKind::Shared, how.create_lock, how.lock_wait});
    if (lock) {
      held = std::move(*lock);
    } else if (!is_missing(lock.error())) {
      out.found.lock_problem = lock.error();
    }
  }
  out.version = StateVersion{files.file_info(paths.file), files.file_info(paths.log)};
  if (how.known != nullptr && *how.known == out.version) {
    out.unchanged = true;
    return out;
  }
  if (auto read = read_state_file(files, paths.file)) {
    if (*read) {
      out.state = std::move(**read);
      out.found.file = StateFindings::File::Read;
    } else {
      out.found.file = StateFindings::File::Damaged;
      out.found.file_problem = read->error();
    }
  } else if (!is_missing(read.error())) {
    out.found.file = StateFindings::File::Unreadable;
    out.found.file_problem = read.error();
  }
  if (auto log = files.read_file(paths.log, kStateFileLimit)) {
    out.found.log_found = true;
    out.found.log = apply_state_log(*log, out.state);
  } else if (!is_missing(log.error())) {
    out.found.log_found = true;
    out.found.log_problem = log.error();
  }
  return out;
}

std::vector<std::string> state_warnings(const StatePaths& paths, const StateFindings& found) {
  std::vector<std::string> lines;
  if (!found.lock_problem.empty()) {
    lines.push_back("warning: " + lock_problem_text(paths, found.lock_problem) + "; read without it\n");
  }
  if (found.file == StateFindings::File::Damaged) {
    lines.push_back("warning: state file " + paths.file + " is unreadable (" + found.file_problem +
                    "); starting fresh\n");
  } else if (found.file == StateFindings::File::Unreadable) {
    lines.push_back("warning: state file " + paths.file + " can't be read (" + found.file_problem +
                    "); this run sees it as empty and leaves it as it is\n");
  }
  if (!found.log_problem.empty()) {
    lines.push_back("warning: state log " + paths.log + " can't be read (" + found.log_problem +
                    "); its entries stay on disk but this run does not see them\n");
  }
  if (found.log.skipped > 0) {
    std::string line = "warning: state log " + paths.log + ": line " +
                       std::to_string(found.log.first_skipped_line) + " skipped (" +
                       found.log.first_skipped_reason + ")";
    if (found.log.skipped > 1) line += ", " + std::to_string(found.log.skipped) + " lines skipped in all";
    lines.push_back(line + "\n");
  }
  return lines;
}

namespace {

// A warning shown on a line of its own: paths and the texts of the
// operating system or the reader may hold line breaks from outside.
std::string shown_line(const std::string& line) {
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  return printable_line(text) + "\n";
}

}  // namespace

State load_state(const Env& env, const std::string& path) {
  const StatePaths paths = resolve_state_paths(*env.files, path);
  LoadedState loaded = read_state(*env.files, paths, StateReading{false, true, env.state_lock_wait});
  for (const std::string& line : state_warnings(paths, loaded.found)) env.console->err(shown_line(line));
  return std::move(loaded.state);
}

std::string state_log_path(const std::string& path) { return state_paths_of(path).log; }
std::string state_lock_path(const std::string& path) { return state_paths_of(path).lock; }
std::string temporary_state_path(const std::string& path) { return state_paths_of(path).temporary; }

std::expected<void, std::string> fold_state(FileSystem& files, const std::string& path) {
  const StatePaths paths = resolve_state_paths(files, path);
  // Without a log there is nothing to fold, and no folder for the lock either.
  if (auto log = files.file_info(paths.log); !log || log->size == 0) return {};
  auto lock = files.lock(paths.lock, LockRequest{LockKind::Exclusive, true, std::chrono::milliseconds(5000)});
  if (!lock) return std::unexpected(lock_problem_text(paths, lock.error()));
  auto folded = fold_locked(files, paths, {});
  if (!folded) return std::unexpected(folded.error());
  return {};
}

StateStore::StateStore(const Env& env, const std::string& path, bool writes)
    : env_(env), paths_(resolve_state_paths(*env.files, path)), writes_(writes) {}

void StateStore::warn_once(const std::string& line) {
  if (warned_.insert(line).second) env_.console->err(shown_line(line));
}

void StateStore::failed(const std::string& message) {
  last_error_ = message;
  warn_once("warning: " + message + "\n");
}

State& StateStore::load() {
  StateReading how{writes_, !unlocked_, env_.state_lock_wait};
  if (last_ && !merged_) how.known = &last_->version;
  if (last_ && (merged_ || StateVersion{env_.files->file_info(paths_.file), env_.files->file_info(paths_.log)} !=
                               last_->version)) {
    // The files changed since: what was read from them goes before the new
    // read comes in, so that the maps are never held twice.
    last_->state = State{};
    how.known = nullptr;
  }
  LoadedState loaded = read_state(*env_.files, paths_, how);
  if (writes_ && has_no_locks(loaded.found.lock_problem)) {
    // Said once, by the first append's attempt to lock.
    loaded.found.lock_problem.clear();
  }
  for (const std::string& line : state_warnings(paths_, loaded.found)) warn_once(line);
  if (!loaded.unchanged) last_ = std::move(loaded);
  merged_ = false;
  // Pending entries are set again by every later load: they stay pending
  // until written.
  for (const StateEntry& entry : pending_) apply_state_entry(last_->state, entry);
  return last_->state;
}

std::expected<std::unique_ptr<FileLock>, std::string> StateStore::lock(Wait wait) {
  if (auto folder = make_state_folder(*env_.files, paths_.file); !folder) return std::unexpected(folder.error());
  if (unlocked_) return std::unique_ptr<FileLock>();
  // Once another run kept the lock past the wait, later appends of this run
  // only try briefly: their entries wait as pending for the end of the run.
  const auto patience = wait == Wait::Brief && lock_held_ ? std::chrono::milliseconds(50) : env_.state_lock_wait;
  auto lock = env_.files->lock(paths_.lock, LockRequest{LockKind::Exclusive, true, patience});
  if (lock) {
    lock_held_ = false;
    return lock;
  }
  if (has_no_locks(lock.error())) {
    unlocked_ = true;
    warn_once("warning: state " + paths_.lock + ": " + lock.error() +
              "; this file system has no locks, so the state is written without them and runs at the "
              "same time can lose each other's entries\n");
    return std::unique_ptr<FileLock>();
  }
  if (is_held(lock.error())) lock_held_ = true;
  return std::unexpected(lock_problem_text(paths_, lock.error()));
}

std::expected<std::uint64_t, std::string> StateStore::append_pending(Wait wait) {
  auto held = lock(wait);
  if (!held) return std::unexpected(held.error());
  auto size = append_to_log(*env_.files, paths_, lines_of(pending_));
  if (size) pending_.clear();
  return size;
}

void StateStore::take_turn(std::string_view command) {
  if (writes_) turn_ = tallyhaven::take_turn(env_, paths_, command);
}

// What another run recorded since the last read, apart from the entries
// this run set itself. Reviews are left out: their lists are merged by
// the collector that sends them, not entry by entry.
void StateStore::take_in_others(State& state) {
  StateReading how{false, !unlocked_, env_.state_lock_wait};
  if (last_) how.known = &last_->version;
  LoadedState loaded = read_state(*env_.files, paths_, how);
  if (loaded.unchanged) return;
  for (const auto& [day, digest] : loaded.state.apple_sales) {
    if (!own_.contains({StateMap::AppleSales, day})) state.apple_sales[day] = digest;
  }
  for (const auto& [key, fingerprint] : loaded.state.pushed_files) {
    if (!own_.contains({StateMap::PushedFiles, key})) state.pushed_files[key] = fingerprint;
  }
  if (last_ && &state == &last_->state) {
    // The state load() handed out: it stays as merged, and the next load
    // reads the files anew.
    last_->version = loaded.version;
    merged_ = true;
    return;
  }
  last_ = std::move(loaded);
}

void StateStore::remember(State& state, const StateEntry& entry) {
  apply_state_entry(state, entry);
  pending_.push_back(entry);
  if (!writes_) return;
  if (turn_.beside) {
    own_.insert({entry.map, entry.key});
    take_in_others(state);
  }
  auto log_size = append_pending(Wait::Brief);
  if (!log_size) {
    failed(log_size.error());
    return;
  }
  if (*log_size <= kFoldLogBytes || fold_failed_) return;
  auto file = env_.files->file_info(paths_.file);
  if (file && *log_size <= file->size) return;
  auto held = lock(Wait::Bounded);
  std::expected<bool, std::string> folded =
      held ? fold_locked(*env_.files, paths_, {}) : std::expected<bool, std::string>(std::unexpected(held.error()));
  if (!folded) {
    fold_failed_ = true;
    failed(folded.error());
  }
}

void StateStore::finish() {
  if (!writes_) return;
  auto held = lock(Wait::Bounded);
  if (!held) {
    failed(held.error());
    return;
  }
  if (!pending_.empty()) {
    if (auto appended = append_to_log(*env_.files, paths_, lines_of(pending_))) pending_.clear();
  }
  // The fold writes what the append could not.
  auto folded = fold_locked(*env_.files, paths_, pending_);
  if (!folded) {
    failed(folded.error());
    return;
  }
  pending_.clear();
  fold_failed_ = false;
}

bool report_unsaved_state(Console& console, const StateStore& store) {
  if (store.unsaved() == 0) return false;
  const std::size_t n = store.unsaved();
  console.err("error: " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
              " that the ingest service accepted could not be remembered in " + store.paths().file + " (" +
              store.unsaved_reason() + "); the next run sends them again\n");
  return true;
}

}  // namespace tallyhaven
