/*
 * Reports a false check on standard error and aborts, so nothing runs after it.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>

namespace tallyhaven::fuzzing {

void expect(bool holds, std::string_view promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(promise.size()), promise.data());
  std::abort();
}

}  // namespace tallyhaven::fuzzing
