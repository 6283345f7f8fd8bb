#include "state/state_text.h"

#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "state/strict_json.h"

namespace tallyhaven {
namespace {

// The pretty form of `value` as it appears one level deep: every line after
// the first gets two more blanks. JSON strings never hold a raw line feed, so
// each one in the text is a line break of the layout.
std::string nested_pretty(const Json& value) {
  std::string flat = pretty_json(value);
  std::string out;
  out.reserve(flat.size() + flat.size() / 8);
  for (char c : flat) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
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
  auto root = parse_strict_json(bytes);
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


std::string state_text(const State& state) {
  // The three members are written by hand because their order is fixed and
  // is not the byte order that a JSON object would give them.
  std::string text = "{\n  \"apple_sales\": ";
  text += nested_pretty(Json(state.apple_sales));
  text += ",\n  \"apple_reviews\": ";
  text += nested_pretty(Json(state.apple_reviews));
  text += ",\n  \"pushed_files\": ";
  text += nested_pretty(Json(state.pushed_files));
  text += "\n}";
  return text;
}

}  // namespace tallyhaven
