#pragma once
// Turning TOML text into a Config: the file's syntax, its key names, their
// value types and the required keys of [apple] and [google].

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"

namespace tallyhaven {

struct TomlProblem {
  std::string message;       // as the reader words it, possibly with blanks around it
  std::uint32_t line = 0;    // 1-based; 0 when no position is known
};

// The Config of `text` (valid UTF-8), or the problem that comes first in the
// text when there are several. Never throws.
std::expected<Config, TomlProblem> parse_config_toml(std::string_view text);

}  // namespace tallyhaven
