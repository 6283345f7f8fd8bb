#pragma once
// Turning TOML text into a Config: the file's syntax, its key names, their
// value types and the required keys of [apple] and [google].

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "config/config.h"

namespace tallyhaven {

struct TomlProblem {
  std::string message;       // as the reader words it, possibly with blanks around it
  std::uint32_t line = 0;    // 1-based; 0 when no position is known
};

// Where each key and table of a configuration stands: "server",
// "apple" (the table's header), "apple.key_id", ... to its 1-based line.
using KeyLines = std::map<std::string, std::uint32_t, std::less<>>;

// The Config of `text` (valid UTF-8), or the problem that comes first in the
// text when there are several. With `lines`, also fills in where each key
// of the Config was set, for the checks that come after. Never throws.
std::expected<Config, TomlProblem> parse_config_toml(std::string_view text, KeyLines* lines = nullptr);

}  // namespace tallyhaven
