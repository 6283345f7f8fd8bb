#pragma once
// The collector state as a value: what earlier runs already sent, and one
// entry of it as a collector remembers it.

#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace tallyhaven {

struct State {
  std::map<std::string, std::string> apple_sales;                 // day → sha256 or "no_data"
  std::map<std::string, std::vector<std::string>> apple_reviews;  // app id → review ids
  std::map<std::string, std::string> pushed_files;                // key → fingerprint
  bool operator==(const State&) const = default;
};

enum class StateMap { AppleSales, AppleReviews, PushedFiles };

// One entry; `value` as the state file holds it (a JSON string, or for
// AppleReviews an array of JSON strings).
struct StateEntry {
  StateMap map = StateMap::PushedFiles;
  std::string key;
  Json value;
};

// Sets the entry in `state`.
void apply_state_entry(State& state, const StateEntry& entry);

// "apple_sales", "apple_reviews", "pushed_files".
const char* state_map_name(StateMap map);

}  // namespace tallyhaven
