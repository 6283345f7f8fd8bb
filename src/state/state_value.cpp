/*
 * Gives the state's three maps their names and writes single entries into them, replacing whatever
 * value the key had.
 */
#include "state/state_value.h"

namespace tallyhaven {

const char* state_map_name(StateMap map) {
  switch (map) {
    case StateMap::AppleSales: return "apple_sales";
    case StateMap::AppleReviews: return "apple_reviews";
    case StateMap::PushedFiles: return "pushed_files";
  }
  return "";
}

void apply_state_entry(State& state, const StateEntry& entry) {
  switch (entry.map) {
    case StateMap::AppleSales:
      // The right side is evaluated first, so a value that is not a string throws before the key
      // is created.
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

}  // namespace tallyhaven
