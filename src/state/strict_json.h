#pragma once
// The JSON reader of the state file and its log: one value, nothing after
// it, no member name twice, no text that JSON readers disagree on.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace tallyhaven {

// The value, or the reader's description of why there is none (one line).
std::expected<Json, std::string> parse_strict_json(std::string_view bytes);

// Why `bytes` may not be given to the reader at all (a NUL byte, nesting
// too deep), as parse_strict_json describes it; none: they may.
std::optional<std::string> strict_json_refusal(std::string_view bytes);

// The reader's error text `what` as parse_strict_json describes it: without
// the bracketed exception name, valid UTF-8.
std::string json_reader_description(const char* what);

// A member name as a JSON string, so that no control character can break
// a warning line.
std::string json_quoted(const std::string& name);

}  // namespace tallyhaven
