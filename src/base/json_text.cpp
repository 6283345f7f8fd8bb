/*
 * Turns JSON text into values and back, and looks up members without throwing when the shape is
 * not the expected one. Both parsers first run the text through UnsafeJsonScan, a small state
 * machine that follows strings and nesting, and give it to the library only if the scan finds
 * nothing. The typed lookups build on json_member and treat a missing key like a value of the
 * wrong type.
 */
#include "base/json_text.h"

namespace tallyhaven {

// Bytes that are not valid UTF-8 are written as U+FFFD; the library's default handler would throw
// instead.
std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> unsafe_json_text(std::string_view text) { return UnsafeJsonScan().feed(text); }

// The state outlives the call, so text may be split anywhere, even right after a backslash.
// Reported positions count from 1 across all parts: after a first part of 10 bytes, a NUL at index
// 2 of the second is byte 13.
std::optional<std::string> UnsafeJsonScan::feed(std::string_view part) {
  const std::size_t offset = offset_;
  offset_ += part.size();
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    // Tested before the string state, so a NUL inside a string is refused too.
    if (c == '\0') {
      return "[json.exception.parse_error.101] parse error at byte " + std::to_string(offset + i + 1) +
             ": a NUL character";
    }
    // Brackets inside a string do not nest. The byte after a backslash is skipped, so an escaped
    // quote does not end the string.
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      if (++depth_ > kMostJsonDepth) {
        return "[json.exception.parse_error.101] parse error at byte " + std::to_string(offset + i + 1) +
               ": nested deeper than " + std::to_string(kMostJsonDepth) + " levels";
      }
    } else if (c == ']' || c == '}') {
      --depth_;
    }
  }
  return std::nullopt;
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (auto unsafe = unsafe_json_text(text)) return std::unexpected(*unsafe);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Valid text that is just `null` gives the same result as a failure; parse_json tells them apart.
Json parse_json_or_null(std::string_view text) {
  if (unsafe_json_text(text)) return nullptr;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// The result points into `object` and must not outlive it.
const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

const std::string* json_string_member(const Json& object, std::string_view key) {
  const Json* member = json_member(object, key);
  if (member == nullptr || !member->is_string()) return nullptr;
  return member->get_ptr<const std::string*>();
}

const Json& json_array_member(const Json& object, std::string_view key) {
  // Gives the returned reference something lasting to refer to, so callers can loop without a
  // check.
  static const Json empty = Json::array();
  const Json* member = json_member(object, key);
  return member != nullptr && member->is_array() ? *member : empty;
}

const Json& json_object_member(const Json& object, std::string_view key) {
  static const Json empty = Json::object();
  const Json* member = json_member(object, key);
  return member != nullptr && member->is_object() ? *member : empty;
}

std::string json_string_or(const Json& object, std::string_view key, std::string fallback) {
  const std::string* text = json_string_member(object, key);
  return text != nullptr ? *text : std::move(fallback);
}

Json json_string_or_null(const Json& object, std::string_view key) {
  const std::string* text = json_string_member(object, key);
  return text != nullptr ? Json(*text) : Json(nullptr);
}

}  // namespace tallyhaven
