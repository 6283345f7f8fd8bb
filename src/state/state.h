#pragma once
// The collector state: what earlier runs already sent.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhaven {

struct State {
  std::map<std::string, std::string> apple_sales;                 // day → sha256 or "no_data"
  std::map<std::string, std::vector<std::string>> apple_reviews;  // app id → review ids
  std::map<std::string, std::string> pushed_files;                // key → fingerprint
  bool operator==(const State&) const = default;
};

// Never fails: a missing file gives an empty state silently, a damaged one an
// empty state and one warning line on standard error.
State load_state(const std::string& path);

// The state that the state file bytes `bytes` hold, or why they hold none:
// the detail that load_state's warning shows in parentheses.
std::expected<State, std::string> parse_state_text(std::string_view bytes);

// Writes through "{stem}.json.tmp" in the same folder, fsync, rename, folder
// sync. Errors: "state dir {folder}: …", "state {tmp}: …", "state {path}: …".
std::expected<void, std::string> save_state(const State& state, const std::string& path);

// The file that a save writes before the rename: the path with its
// extension replaced by "json.tmp" (state.dat → state.json.tmp, state →
// state.json.tmp).
std::string temporary_state_path(const std::string& path);

// The state file bytes (fixed member order, two-space pretty, no final LF).
std::string state_text(const State& state);

}  // namespace tallyhaven
