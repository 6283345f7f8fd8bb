#include "main/cli.h"

#include <cstdio>

namespace tallyhaven {

int run_program(int, char**) {
  std::fputs("tallyhaven-collect 0.2.0\n", stdout);
  return 0;
}

}  // namespace tallyhaven
