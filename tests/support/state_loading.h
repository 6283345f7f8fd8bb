#pragma once
// Loading the state as a later run would, keeping the warning it wrote.

#include <string>

#include "state/state.h"
#include "support/test_env.h"

namespace tallyhaven::testing {

struct Loaded {
  State state;
  std::string err;  // what loading wrote to standard error
};

inline Loaded load_capturing(const std::string& path) {
  TestEnv test;
  State state = load_state(test.env, path);
  return {std::move(state), test.console->err_text()};
}

}  // namespace tallyhaven::testing
