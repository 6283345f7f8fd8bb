#pragma once
// The program entry: arguments in, exit status out.

namespace tallyhaven {

// argv[0] is ignored. Returns 0, 1, 2 or 3.
int run_program(int argc, char** argv);

}  // namespace tallyhaven
