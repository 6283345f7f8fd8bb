#pragma once
// The JSON reader of the state file and its log: one value, nothing after
// it, no member name twice, no text that JSON readers disagree on.

#include <expected>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace tallyhaven {

// The value, or the reader's description of why there is none (one line).
std::expected<Json, std::string> parse_strict_json(std::string_view bytes);

// A member name as a JSON string, so that no control character can break
// a warning line.
std::string json_quoted(const std::string& name);

}  // namespace tallyhaven
