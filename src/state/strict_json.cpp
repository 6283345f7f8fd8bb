/*
 * Turns a text into one JSON value or a description of why it holds none. The bytes are screened
 * by unsafe_json_text first, then parsed while a callback gathers member names, and a repeated
 * name is reported only once the parse has succeeded. So a refusal comes before a syntax error,
 * and a syntax error before a repeat.
 */
#include "state/strict_json.h"

#include <optional>
#include <set>
#include <vector>

#include "base/text.h"

namespace tallyhaven {
namespace {

// nlohmann keeps the last of two equal member names without a word, so the
// parser callback watches every object's names for a repeat.
struct RepeatWatch {
  // One set for each object still open, innermost last, so the same name at different depths is no
  // repeat: {"a":{"a":1}} passes, while {"a":1,"a":2} sets repeated to a.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;

  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // False would make the parser discard the element, so the answer stays true even after a
    // repeat.
    return true;
  }
};

}  // namespace

// "[json.exception.parse_error.101] parse error at ..." without the bracket.
std::string json_reader_description(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return to_valid_utf8(text);
}

std::optional<std::string> strict_json_refusal(std::string_view bytes) {
  if (auto unsafe = unsafe_json_text(bytes)) return json_reader_description(unsafe->c_str());
  return std::nullopt;
}

std::expected<Json, std::string> parse_strict_json(std::string_view bytes) {
  RepeatWatch watch;
  Json::parser_callback_t callback = [&watch](int, Json::parse_event_t event, Json& parsed) {
    return watch.on_event(event, parsed);
  };
  if (auto refused = strict_json_refusal(bytes)) return std::unexpected(*refused);
  Json value;
  try {
    value = Json::parse(bytes, callback);
  } catch (const Json::exception& e) {
    return std::unexpected(json_reader_description(e.what()));
  }
  if (watch.repeated) {
    return std::unexpected("member " + json_quoted(*watch.repeated) + " appears twice");
  }
  return value;
}


std::string json_quoted(const std::string& name) { return compact_json(Json(name)); }

}  // namespace tallyhaven
