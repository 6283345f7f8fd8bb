#pragma once
// The state file's bytes: how a save writes them and how a load reads them.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "state/state_value.h"

namespace tallyhaven {

// The largest state file (or log) that is read: far beyond any real one
// (1,100 days and tens of thousands of files take a few MiB).
inline constexpr std::size_t kStateFileLimit = 256 * 1024 * 1024;

// The state that the state file bytes `bytes` hold, or why they hold none:
// the detail that load_state's warning shows in parentheses.
std::expected<State, std::string> parse_state_text(std::string_view bytes);

// The state file bytes (fixed member order, two-space pretty, no final LF).
std::string state_text(const State& state);

}  // namespace tallyhaven
