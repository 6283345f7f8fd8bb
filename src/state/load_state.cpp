#include <cstdio>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/text.h"
#include "state/state.h"

namespace tallyhaven {
namespace {

// nlohmann keeps the last of two equal member names without a word, so the
// parser callback watches every object's names for a repeat.
struct RepeatWatch {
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
  Json value;
  try {
    value = Json::parse(bytes, callback);
  } catch (const Json::exception& e) {
    return std::unexpected(reader_description(e.what()));
  }
  if (watch.repeated) {
    return std::unexpected("member " + json_quoted(*watch.repeated) + " appears twice");
  }
  return value;
}

std::expected<void, std::string> take_text_map(const Json& root, const char* member,
                                               std::map<std::string, std::string>& out) {
  auto it = root.find(member);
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

}  // namespace

std::expected<State, std::string> parse_state_text(std::string_view bytes) {
  auto root = parse_strict(bytes);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("the top level is not an object");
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

State load_state(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return State{};
  auto state = parse_state_text(*bytes);
  if (state) return std::move(*state);
  std::string line =
      "warning: state file " + path + " is unreadable (" + state.error() + "); starting fresh\n";
  std::fputs(line.c_str(), stderr);
  return State{};
}

}  // namespace tallyhaven
