#include <string>

#include "base/json_text.h"
#include "state/state.h"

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

}  // namespace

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
