#include "main/cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "main/dispatch.h"

namespace tallyhaven {

int run_program(int argc, char** argv) {
  // Progress lines must appear as they happen, in order with standard error,
  // also when standard output is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
  int status = end_run(run_command_line(std::move(args), program_runners()));
  std::fflush(stdout);
  return status;
}

}  // namespace tallyhaven
