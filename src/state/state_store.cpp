// Remembering entries durably: an append-only log beside the state file,
// folded into the file now and then. Every writer holds the lock, so runs
// that overlap keep each other's entries.

#include <cerrno>
#include <expected>
#include <string>

#include "base/file_system.h"
#include "base/text.h"
#include "state/state.h"
#include "state/state_folder.h"

namespace tallyhaven {
namespace {

const char* map_name(StateMap map) {
  switch (map) {
    case StateMap::AppleSales: return "apple_sales";
    case StateMap::AppleReviews: return "apple_reviews";
    case StateMap::PushedFiles: return "pushed_files";
  }
  return "";
}

bool is_missing(const std::string& error) { return error == os_error_text(ENOENT); }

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
std::expected<std::uint64_t, std::string> append_line(WritableFile& log, const std::string& line) {
  auto size = log.size();
  if (!size) return std::unexpected(size.error());
  auto complete = complete_length(log, *size);
  if (!complete) return std::unexpected(complete.error());
  if (*complete != *size) {
    if (auto cut = log.truncate(*complete); !cut) return std::unexpected(cut.error());
  }
  if (auto written = log.append(line); !written) return std::unexpected(written.error());
  if (auto synced = log.sync_data(); !synced) return std::unexpected(synced.error());
  return *complete + line.size();
}

}  // namespace

std::string state_log_path(const std::string& path) { return path + ".log"; }
std::string state_lock_path(const std::string& path) { return path + ".lock"; }

std::string state_log_line(const StateEntry& entry) {
  Json line = {{"key", entry.key}, {"map", map_name(entry.map)}, {"value", entry.value}};
  return compact_json(line) + "\n";
}

std::expected<std::uint64_t, std::string> append_state_entry(FileSystem& files,
                                                             const std::string& path,
                                                             const StateEntry& entry) {
  auto folder = make_state_folder(files, path);
  if (!folder) return std::unexpected(folder.error());
  const std::string lock_path = state_lock_path(path);
  auto lock = files.lock_exclusive(lock_path);
  if (!lock) return std::unexpected("state " + lock_path + ": " + lock.error());
  const std::string log_path = state_log_path(path);
  auto log = files.open_for_writing(log_path, WriteMode::AppendOrCreate);
  if (!log) return std::unexpected("state " + log_path + ": " + log.error());
  const std::string line = state_log_line(entry);
  auto appended = append_line(**log, line);
  auto closed = (*log)->close();
  if (!appended) return std::unexpected("state " + log_path + ": " + appended.error());
  if (!closed) return std::unexpected("state " + log_path + ": " + closed.error());
  // The first line of a new log: the log's name must survive a crash too.
  if (*appended == line.size()) sync_state_folder(files, *folder);
  return *appended;
}

std::expected<void, std::string> fold_state(FileSystem& files, const std::string& path) {
  const std::string log_path = state_log_path(path);
  // Without a log there is nothing to fold, and no folder for the lock either.
  if (auto log = files.file_info(log_path); !log || log->size == 0) return {};
  const std::string lock_path = state_lock_path(path);
  auto lock = files.lock_exclusive(lock_path);
  if (!lock) return std::unexpected("state " + lock_path + ": " + lock.error());
  auto log = files.read_file(log_path, kStateFileLimit);
  if (!log) {
    if (is_missing(log.error())) return {};
    return std::unexpected("state " + log_path + ": " + log.error());
  }
  if (log->find('\n') == std::string::npos) return {};
  State state;
  if (auto bytes = files.read_file(path, kStateFileLimit)) {
    // A damaged file is replaced, as by every save; the run's start warned.
    if (auto parsed = parse_state_text(*bytes)) state = std::move(*parsed);
  } else if (!is_missing(bytes.error())) {
    // Writing the log alone would throw away everything the file holds.
    return std::unexpected("state " + path + ": " + bytes.error());
  }
  (void)apply_state_log(*log, state);
  if (auto saved = save_state(files, state, path); !saved) return saved;
  // save_state synced the folder after its rename, so the file holds the
  // log's entries on disk before the log loses them. Should emptying fail,
  // the lines are applied once more at the next load or fold: the same
  // entries again, which changes nothing.
  if (auto emptied = write_file(files, log_path, ""); !emptied) {
    return std::unexpected("state " + log_path + ": " + emptied.error());
  }
  return {};
}

void remember_in_state(const Env& env, const std::optional<std::string>& save_path, State& state,
                       const StateEntry& entry) {
  apply_state_entry(state, entry);
  if (!save_path) return;
  auto log_size = append_state_entry(*env.files, *save_path, entry);
  if (!log_size) {
    env.console->err("warning: " + printable_line(log_size.error()) + "\n");
    return;
  }
  if (*log_size <= kFoldLogBytes) return;
  auto file = env.files->file_info(*save_path);
  if (file && *log_size <= file->size) return;
  if (auto folded = fold_state(*env.files, *save_path); !folded) {
    env.console->err("warning: " + printable_line(folded.error()) + "\n");
  }
}

void fold_state_at_end(const Env& env, const std::optional<std::string>& save_path) {
  if (!save_path) return;
  if (auto folded = fold_state(*env.files, *save_path); !folded) {
    env.console->err("warning: " + printable_line(folded.error()) + "\n");
  }
}

}  // namespace tallyhaven
