// The state file reader over any bytes.

#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "state/state.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = parse_state_text(input_text(data, size));
  if (!state) {
    // The detail goes into a one-line warning.
    expect(!state.error().empty(), "a damaged state says why");
    expect(state.error().find('\n') == std::string::npos, "the reason is one line");
    return 0;
  }
  // What a save writes, a later run reads back as the same state.
  auto again = parse_state_text(state_text(*state));
  expect(again.has_value(), "a saved state can be read back");
  expect(*again == *state, "a saved state reads back unchanged");
  return 0;
}
