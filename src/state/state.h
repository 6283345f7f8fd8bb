#pragma once
// The collector state: what earlier runs already sent.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/json_text.h"

namespace tallyhaven {

// The largest state file that is read: far beyond any real one (1,100 days
// and tens of thousands of files take a few MiB).
inline constexpr std::size_t kStateFileLimit = 256 * 1024 * 1024;

struct State {
  std::map<std::string, std::string> apple_sales;                 // day → sha256 or "no_data"
  std::map<std::string, std::vector<std::string>> apple_reviews;  // app id → review ids
  std::map<std::string, std::string> pushed_files;                // key → fingerprint
  bool operator==(const State&) const = default;
};

// Never fails: a missing file gives an empty state silently, a damaged one an
// empty state and one warning line on the environment's standard error.
// The lines of the log beside the file ("{path}.log") are applied on top, in
// order; a bad line is skipped and gives the same warning, once, naming the
// log.
State load_state(const Env& env, const std::string& path);

enum class StateMap { AppleSales, AppleReviews, PushedFiles };

// One entry as a collector remembers it; `value` as the state file holds it
// (a JSON string, or for AppleReviews an array of JSON strings).
struct StateEntry {
  StateMap map = StateMap::PushedFiles;
  std::string key;
  Json value;
};

// Where the entries remembered since the last fold are appended, one line
// each, and the file whose lock every append and fold holds.
std::string state_log_path(const std::string& path);
std::string state_lock_path(const std::string& path);

// The log line of `entry`: compact JSON {"key":…,"map":…,"value":…} and LF.
std::string state_log_line(const StateEntry& entry);

// Sets the entry in `state`.
void apply_state_entry(State& state, const StateEntry& entry);

// Applies every complete line of the log bytes `log` to `state` in order.
// A last line without its line feed (a write cut short) is ignored; any other
// line that holds no valid entry is skipped. Returns the description of the
// first skipped line, or none.
std::optional<std::string> apply_state_log(std::string_view log, State& state);

// The log is folded into the file once it is larger than this and than the
// state file, so that the folds of a long run cost time linear in its
// entries.
inline constexpr std::uint64_t kFoldLogBytes = 1024 * 1024;

// Makes `entry` durable: under the lock, one write of its line to the log,
// then fdatasync. Costs the same however large the state is. Returns the
// log's size after the write. Errors: "state dir {folder}: …",
// "state {lock path}: …", "state {log path}: …".
std::expected<std::uint64_t, std::string> append_state_entry(FileSystem& files,
                                                             const std::string& path,
                                                             const StateEntry& entry);

// Under the lock, reads the state file and the log anew, writes their union
// through save_state (byte for byte the file that save_state writes) and
// empties the log. Nothing is done while the log is empty or missing. On
// error nothing that was remembered is lost: the old file and the log stay.
// Errors: those of save_state, "state {lock path}: …", "state {path}: …"
// when the file exists but can't be read, "state {log path}: …".
std::expected<void, std::string> fold_state(FileSystem& files, const std::string& path);

// What the collectors call after each change: sets the entry in `state` and,
// with a save path (none in dry run: then nothing is written or locked),
// appends it, folding when the log has outgrown both kFoldLogBytes and the
// state file. Each failure is one "warning: {message}\n" line on the
// environment's standard error; the entry stays in memory, no count changes,
// and the next append or fold tries again.
void remember_in_state(const Env& env, const std::optional<std::string>& save_path, State& state,
                       const StateEntry& entry);

// The fold at the end of a real run; a failure is one warning line.
void fold_state_at_end(const Env& env, const std::optional<std::string>& save_path);

// The state that the state file bytes `bytes` hold, or why they hold none:
// the detail that load_state's warning shows in parentheses.
std::expected<State, std::string> parse_state_text(std::string_view bytes);

// Writes through "{stem}.json.tmp" in the same folder, fsync, rename, folder
// sync. Errors: "state dir {folder}: …", "state {tmp}: …", "state {path}: …".
std::expected<void, std::string> save_state(FileSystem& files, const State& state,
                                            const std::string& path);

// The file that a save writes before the rename: the path with its
// extension replaced by "json.tmp" (state.dat → state.json.tmp, state →
// state.json.tmp).
std::string temporary_state_path(const std::string& path);

// The state file bytes (fixed member order, two-space pretty, no final LF).
std::string state_text(const State& state);

}  // namespace tallyhaven
