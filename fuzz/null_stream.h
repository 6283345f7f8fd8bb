#pragma once
// A stream that drops what is written to it, for the progress and error
// lines of the code under test.

#include <ostream>
#include <streambuf>

namespace tallyhaven::fuzzing {

inline std::ostream& null_stream() {
  struct Drop : std::streambuf {
    int overflow(int c) override { return c; }
  };
  static Drop drop;
  static std::ostream stream(&drop);
  return stream;
}

}  // namespace tallyhaven::fuzzing
