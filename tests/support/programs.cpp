/*
 * Tries the folders of PATH in order and returns the first candidate that access reports
 * executable. An empty entry stands for the current folder.
 */
#include "support/programs.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tallyhaven::testing {

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace tallyhaven::testing
