#pragma once
// The log beside the state file: one line per remembered entry. Writing and
// reading a line live together here so that the two cannot drift apart.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "state/state_value.h"

namespace tallyhaven {

// The log line of `entry`: compact JSON {"key":…,"map":…,"value":…} and LF.
std::string state_log_line(const StateEntry& entry);

// The entry that one line (without its LF) holds, or why it holds none.
std::expected<StateEntry, std::string> parse_state_log_line(std::string_view line);

struct LogReading {
  std::size_t lines = 0;    // complete lines, the skipped ones included
  std::size_t skipped = 0;  // lines that hold no valid entry
  std::size_t first_skipped_line = 0;  // the first of them, counted from 1
  std::string first_skipped_reason;    // why it holds none
};

// Applies every complete line of the log bytes `log` to `state` in order.
// A last line without its line feed (a write cut short) is ignored; any other
// line that holds no valid entry is skipped and counted.
LogReading apply_state_log(std::string_view log, State& state);

}  // namespace tallyhaven
