/*
 * Turns entries into log lines and log bytes back into state. Reading splits the bytes at line
 * feeds, parses each line and applies a valid entry at once, so a bad line costs only itself. The
 * names in map_named must match those state_map_name writes, or written lines would be skipped on
 * reading.
 */
#include "state/state_log.h"

#include <algorithm>
#include <optional>

#include "state/strict_json.h"

namespace tallyhaven {
namespace {

std::optional<StateMap> map_named(const std::string& name) {
  if (name == "apple_sales") return StateMap::AppleSales;
  if (name == "apple_reviews") return StateMap::AppleReviews;
  if (name == "pushed_files") return StateMap::PushedFiles;
  return std::nullopt;
}

bool is_list_of_texts(const Json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); });
}

}  // namespace

std::expected<StateEntry, std::string> parse_state_log_line(std::string_view line) {
  auto root = parse_strict_json(line);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("the line is not an object");
  const std::string* map = json_string_member(*root, "map");
  std::optional<StateMap> named = map ? map_named(*map) : std::nullopt;
  if (!named) return std::unexpected("member \"map\" names no map");
  const std::string* key = json_string_member(*root, "key");
  if (!key) return std::unexpected("member \"key\" is not a string");
  auto value = root->find("value");
  // The end check comes first because a missing member must not be dereferenced; it is reported
  // like a wrong type. An empty list fits AppleReviews, as all_of holds for no elements.
  bool fits = value != root->end() &&
              (*named == StateMap::AppleReviews ? is_list_of_texts(*value) : value->is_string());
  if (!fits) {
    return std::unexpected(*named == StateMap::AppleReviews
                               ? "member \"value\" is not a list of strings"
                               : "member \"value\" is not a string");
  }
  return StateEntry{*named, *key, std::move(*value)};
}

std::string state_log_line(const StateEntry& entry) {
  Json line = {{"key", entry.key}, {"map", state_map_name(entry.map)}, {"value", entry.value}};
  return compact_json(line) + "\n";
}

LogReading apply_state_log(std::string_view log, State& state) {
  LogReading reading;
  for (std::size_t start = 0;;) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) break;  // no line, or one cut short
    ++reading.lines;
    auto entry = parse_state_log_line(log.substr(start, end - start));
    if (entry) {
      apply_state_entry(state, *entry);
    } else if (reading.skipped++ == 0) {
      // Later failures only raise the count. With "good\nbad\ncut", lines ends at 2, skipped at 1
      // and this at 2; "cut" is not counted.
      reading.first_skipped_line = reading.lines;
      reading.first_skipped_reason = entry.error();
    }
    start = end + 1;
  }
  return reading;
}

}  // namespace tallyhaven
