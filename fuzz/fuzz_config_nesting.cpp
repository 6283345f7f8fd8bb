// The nesting bound of the configuration reader: no text, however its
// strings, comments and keys are cut, reaches toml++ with a tree deep enough
// to overflow the stack while it is built, walked or destroyed.
//
// Deep trees need long texts, longer than the fuzzer makes up at random, so
// an input holding two \x01 bytes also stands for a longer one: the part
// between them repeated to about a mebibyte (".k" becomes a dotted key of
// half a million parts). An input without them is read as it is, so a
// configuration file replays whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "config/toml_config.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

constexpr std::size_t kExpandedBytes = 1024 * 1024;

void read_config(std::string_view text) {
  // The reader is promised UTF-8: load_config refuses other bytes before it.
  if (!is_valid_utf8(text)) return;
  auto config = parse_config_toml(text);
  if (!config) {
    const auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    expect(config.error().line <= lines, "a problem's line is a line of the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = input_text(data, size);
  const std::size_t first = text.find('\x01');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\x01', first + 1);
  if (second == std::string_view::npos) {
    read_config(text);
    return 0;
  }
  const std::string_view unit = text.substr(first + 1, second - first - 1);
  if (unit.empty()) return -1;
  std::string expanded(text.substr(0, first));
  expanded.reserve(kExpandedBytes + size);
  for (std::size_t n = kExpandedBytes / unit.size(); n > 0; --n) expanded += unit;
  expanded += text.substr(second + 1);
  read_config(expanded);
  return 0;
}
