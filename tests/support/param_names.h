#pragma once
// Readable names for the cases of value-parameterized tests, so that a test
// list and ctest show what each case is about instead of its raw bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyhaven::testing {

// "{index}_{text}" with every run of bytes other than ASCII letters and
// digits in `text` turned into one "_", at most 40 characters of it; the
// index keeps names apart whose text reads the same ("+5" and "++5").
inline std::string param_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (char c : text) {
    if (name.size() >= 40) break;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      if (gap) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

}  // namespace tallyhaven::testing
