/*
 * Checks whether a test corpus exists, counting a path that can't be examined as absent, and fails
 * the running test when CI is "true".
 */
#include "support/corpora.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tallyhaven::testing {

bool corpus_absent(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) return false;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string_view(ci) == "true") {
    ADD_FAILURE() << "no corpus at " << path << " (CI=true needs it)";
  }
  return true;
}

}  // namespace tallyhaven::testing
