// The reader of the state's log over any bytes: each line is an entry or is
// skipped with a reason, and what it reads survives being written again.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "state/state.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log = input_text(data, size);
  State state;
  const LogReading reading = apply_state_log(log, state);
  expect(reading.lines == static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')),
         "every complete line is counted, a last one cut short is not");
  expect(reading.skipped <= reading.lines, "no more lines skipped than read");
  if (reading.skipped > 0) {
    expect(reading.first_skipped_line >= 1 && reading.first_skipped_line <= reading.lines,
           "the first skipped line is one of the lines");
    expect(!reading.first_skipped_reason.empty(), "a skipped line says why");
    expect(reading.first_skipped_reason.find('\n') == std::string::npos, "the reason is one line");
  }
  // Each entry read writes back as one line that reads as the same entry.
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string_view::npos; start = end + 1) {
    auto entry = parse_state_log_line(log.substr(start, end - start));
    if (!entry) continue;
    const std::string line = state_log_line(*entry);
    expect(line.find('\n') == line.size() - 1, "a written entry is one line");
    auto again = parse_state_log_line(std::string_view(line).substr(0, line.size() - 1));
    expect(again.has_value(), "a written entry can be read back");
    expect(again->map == entry->map && again->key == entry->key && again->value == entry->value,
           "a written entry reads back unchanged");
  }
  // What the log gave, a fold writes into the file, and a later run reads
  // the same state from it.
  auto folded = parse_state_text(state_text(state));
  expect(folded.has_value() && *folded == state, "the folded state reads back unchanged");
  return 0;
}
