/*
 * Rebuilds the collector state from two files: the state file is parsed as a whole, then the log
 * beside it is replayed line by line on top. Both go through parse_strict, which refuses bad JSON
 * and repeated member names, and the values are checked for their types before they enter a map.
 * The two differ in how they fail: one fault discards the whole state file, while a bad log line
 * is skipped alone. Faults in the contents end as warnings on the console, so load_state always
 * returns a usable State.
 */
#include <algorithm>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/json_text.h"
#include "base/text.h"
#include "state/state.h"

namespace tallyhaven {
namespace {

// nlohmann keeps the last of two equal member names without a word, so the
// parser callback watches every object's names for a repeat.
struct RepeatWatch {
  // One set of names for each object still open, innermost last. Names are compared only within
  // their own object: {"a":{"a":1}} passes, while {"a":1,"a":2} sets `repeated` to "a".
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
        // The insert runs before `repeated` is tested, so every name is recorded, but only the
        // first repeat is kept for the message.
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True tells the parser to keep the value; false would drop it from the result.
    return true;
  }
};

// A member name as a JSON string, so that no control character can break
// the warning line.
std::string json_quoted(const std::string& name) { return compact_json(Json(name)); }

// "[json.exception.parse_error.101] parse error at ..." without the bracket.
std::string reader_description(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return to_valid_utf8(text);
}

std::expected<Json, std::string> parse_strict(std::string_view bytes) {
  RepeatWatch watch;
  Json::parser_callback_t callback = [&watch](int, Json::parse_event_t event, Json& parsed) {
    return watch.on_event(event, parsed);
  };
  // Runs before the parser, so a text refused here never reaches Json::parse.
  if (auto unsafe = unsafe_json_text(bytes)) return std::unexpected(reader_description(unsafe->c_str()));
  Json value;
  try {
    value = Json::parse(bytes, callback);
  } catch (const Json::exception& e) {
    return std::unexpected(reader_description(e.what()));
  }
  // Looked at only after a complete parse, so a syntax error is reported ahead of a repeated name.
  if (watch.repeated) {
    return std::unexpected("member " + json_quoted(*watch.repeated) + " appears twice");
  }
  return value;
}

std::expected<void, std::string> take_text_map(const Json& root, const char* member,
                                               std::map<std::string, std::string>& out) {
  auto it = root.find(member);
  // A missing member is no error and leaves the map empty, so a state file without it still loads.
  if (it == root.end()) return {};
  if (!it->is_object()) return std::unexpected(std::string(member) + " is not an object");
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) {
      return std::unexpected(std::string(member) + " member " + json_quoted(key) +
                             " is not a string");
    }
    out.emplace(key, value.get<std::string>());
  }
  return {};
}

std::expected<void, std::string> take_list_map(
    const Json& root, const char* member, std::map<std::string, std::vector<std::string>>& out) {
  auto it = root.find(member);
  if (it == root.end()) return {};
  if (!it->is_object()) return std::unexpected(std::string(member) + " is not an object");
  for (const auto& [key, value] : it->items()) {
    std::vector<std::string> texts;
    // An empty array passes and gives an empty list; one element that isn't a string refuses the
    // whole member, and nothing of it reaches `out`.
    bool all_texts = value.is_array();
    if (all_texts) {
      for (const Json& element : value) {
        if (!element.is_string()) {
          all_texts = false;
          break;
        }
        texts.push_back(element.get<std::string>());
      }
    }
    if (!all_texts) {
      return std::unexpected(std::string(member) + " member " + json_quoted(key) +
                             " is not a list of strings");
    }
    out.emplace(key, std::move(texts));
  }
  return {};
}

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

std::expected<StateEntry, std::string> parse_state_entry(std::string_view line) {
  auto root = parse_strict(line);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("the line is not an object");
  const std::string* map = json_string_member(*root, "map");
  std::optional<StateMap> named = map ? map_named(*map) : std::nullopt;
  if (!named) return std::unexpected("member \"map\" names no map");
  const std::string* key = json_string_member(*root, "key");
  if (!key) return std::unexpected("member \"key\" is not a string");
  auto value = root->find("value");
  // The test against end() must come first, since `value` may not be dereferenced when the member
  // is missing. The map then decides the type: a list of strings for apple_reviews, one string for
  // the others.
  bool fits = value != root->end() &&
              (*named == StateMap::AppleReviews ? is_list_of_texts(*value) : value->is_string());
  if (!fits) {
    return std::unexpected(*named == StateMap::AppleReviews
                               ? "member \"value\" is not a list of strings"
                               : "member \"value\" is not a string");
  }
  return StateEntry{*named, *key, std::move(*value)};
}

}  // namespace

// The value's type must already fit the map, as parse_state_entry makes sure; otherwise get would
// throw. Assignment replaces what the key held, so the last entry for a key wins and a review list
// is replaced whole, not merged.
void apply_state_entry(State& state, const StateEntry& entry) {
  switch (entry.map) {
    case StateMap::AppleSales:
      state.apple_sales[entry.key] = entry.value.get<std::string>();
      break;
    case StateMap::AppleReviews:
      state.apple_reviews[entry.key] = entry.value.get<std::vector<std::string>>();
      break;
    case StateMap::PushedFiles:
      state.pushed_files[entry.key] = entry.value.get<std::string>();
      break;
  }
}

// Returns the first bad line's description, or none when every complete line was applied. Later
// lines are still applied after a bad one.
std::optional<std::string> apply_state_log(std::string_view log, State& state) {
  std::optional<std::string> first_bad;
  std::size_t line_number = 0;
  for (std::size_t start = 0;;) {
    std::size_t end = log.find('\n', start);
    // Only text ended by a newline is taken: from "A\nB" line A is read and B is ignored without
    // an error, as a write that was interrupted may leave it.
    if (end == std::string_view::npos) break;  // no line, or one cut short
    // Counted before parsing, so bad lines count too and the number matches the line in the file,
    // starting at 1.
    ++line_number;
    auto entry = parse_state_entry(log.substr(start, end - start));
    if (entry) {
      apply_state_entry(state, *entry);
    } else if (!first_bad) {
      first_bad = "line " + std::to_string(line_number) + ": " + entry.error();
    }
    start = end + 1;
  }
  return first_bad;
}

std::expected<State, std::string> parse_state_text(std::string_view bytes) {
  auto root = parse_strict(bytes);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("the top level is not an object");
  // Filled member by member but returned only when all three fit, so a caller never sees a
  // half-read state.
  State state;
  if (auto r = take_text_map(*root, "apple_sales", state.apple_sales); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = take_list_map(*root, "apple_reviews", state.apple_reviews); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = take_text_map(*root, "pushed_files", state.pushed_files); !r) {
    return std::unexpected(r.error());
  }
  return state;
}

State load_state(const Env& env, const std::string& path) {
  State state;
  // A file that can't be read, such as a missing one on a first run, gives no warning and leaves
  // the state empty.
  if (auto bytes = env.files->read_file(path, kStateFileLimit)) {
    auto parsed = parse_state_text(*bytes);
    if (parsed) {
      state = std::move(*parsed);
    } else {
      env.console->err("warning: state file " + printable_line(path) + " is unreadable (" + printable_line(parsed.error()) +
                       "); starting fresh\n");
    }
  }
  // The log must come second, because its entries overwrite those of the state file. It is
  // replayed even when the state file was missing or refused.
  const std::string log_path = state_log_path(path);
  if (auto log = env.files->read_file(log_path, kStateFileLimit)) {
    if (auto bad = apply_state_log(*log, state)) {
      env.console->err("warning: state file " + printable_line(log_path) + " is unreadable (" + printable_line(*bad) +
                       "); starting fresh\n");
    }
  }
  return state;
}

}  // namespace tallyhaven
