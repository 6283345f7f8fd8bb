#pragma once
// What every fuzz target needs besides the code under test.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallyhaven::fuzzing {

// The input of LLVMFuzzerTestOneInput as text.
inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run as a crash naming the broken promise when `holds` is false,
// so that libFuzzer keeps the input. Unlike assert, it stays in release builds.
void expect(bool holds, std::string_view promise);

}  // namespace tallyhaven::fuzzing
