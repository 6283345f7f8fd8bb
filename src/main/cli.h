#pragma once
// The program entry: arguments in, exit status out.

#include "base/env.h"

namespace tallyhaven {

// Runs one command line in `env`. argv[0] is ignored. Returns 0, 1, 2 or 3.
int run_program(int argc, char** argv, const Env& env);

}  // namespace tallyhaven
