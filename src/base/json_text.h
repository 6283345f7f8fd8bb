#pragma once
// JSON writing and lenient reading. nlohmann::json keeps object members in
// a std::map, so every object we build comes out in ascending byte order of
// its keys.

#include <nlohmann/json.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

using Json = nlohmann::json;

// Two-space pretty form, no final line feed; invalid UTF-8 in strings is
// written as U+FFFD instead of throwing.
std::string pretty_json(const Json& value);

// Compact form (no spaces), no final line feed.
std::string compact_json(const Json& value);

// The most nested arrays and objects a parsed answer or file may have: far
// beyond any real one, and shallow enough that copying, printing and
// freeing the value never exhaust the stack.
inline constexpr int kMostJsonDepth = 256;

// Why `text` may not be given to the JSON reader, or none: a NUL byte
// (which the reader would take for the end of the text) or nesting deeper
// than kMostJsonDepth. Worded like the reader's own errors.
std::optional<std::string> unsafe_json_text(std::string_view text);

// The same check over a text given a part at a time: the parts together
// are refused as unsafe_json_text refuses their whole, with the same words.
class UnsafeJsonScan {
 public:
  // The refusal found in `part` (the text's next bytes), or none. Once one
  // is found the rest of the text does not matter.
  std::optional<std::string> feed(std::string_view part);

 private:
  std::size_t offset_ = 0;  // bytes fed before
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

// The one JSON value of `text` (white space around it is fine), or the
// reader's error text ("[json.exception.parse_error.101] parse error at …").
// Never throws.
std::expected<Json, std::string> parse_json(std::string_view text);

// The parsed value, or null when `text` is empty or not JSON. Never throws.
Json parse_json_or_null(std::string_view text);

// Member accessors that treat a missing member or one of another type as
// absent, as service answers are read.
const std::string* json_string_member(const Json& object, std::string_view key);
const Json* json_member(const Json& object, std::string_view key);
// The member when it is an array / an object, else a shared empty one.
const Json& json_array_member(const Json& object, std::string_view key);
const Json& json_object_member(const Json& object, std::string_view key);
// The string member, or `fallback` when it is absent.
std::string json_string_or(const Json& object, std::string_view key, std::string fallback = {});
// The string member as a JSON string, or JSON null when it is absent.
Json json_string_or_null(const Json& object, std::string_view key);

}  // namespace tallyhaven
