#pragma once
// The state file's bytes: how a save writes them and how a load reads them.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "state/state_value.h"

namespace tallyhaven {

// The largest state file (or log) that is read: far beyond any real one
// (1,100 days and tens of thousands of files take a few MiB).
inline constexpr std::size_t kStateFileLimit = 256 * 1024 * 1024;

// The state that the state file bytes `bytes` hold, or why they hold none:
// the detail that load_state's warning shows in parentheses.
std::expected<State, std::string> parse_state_text(std::string_view bytes);

// The same for the bytes of `file`, read a part at a time: a state costs
// its maps and one part, not its maps and its whole text. The outer error
// is the file's (a read that failed anywhere in it: nothing of the file
// counts then), the inner one the reader's, as parse_state_text says it.
std::expected<std::expected<State, std::string>, FileError> read_state_text(ReadableFile& file);

// The state file bytes (fixed member order, two-space pretty, no final LF).
std::string state_text(const State& state);

}  // namespace tallyhaven
