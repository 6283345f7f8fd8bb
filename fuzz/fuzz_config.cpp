// The configuration reader over any UTF-8 text.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "config/toml_config.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = input_text(data, size);
  // The reader is promised UTF-8: load_config refuses other bytes before it.
  if (!is_valid_utf8(text)) return -1;
  auto config = parse_config_toml(text);
  if (!config) {
    const auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    expect(config.error().line <= lines, "a problem's line is a line of the text");
  }
  return 0;
}
