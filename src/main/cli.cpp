#include "main/cli.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "main/dispatch.h"

namespace tallyhaven {

int run_program(int argc, char** argv, const Env& env) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
  return end_run(env, run_command_line(env, std::move(args), program_runners()));
}

}  // namespace tallyhaven
