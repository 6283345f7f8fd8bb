// What `make test` prints: every ctest line of a finished test fits 100
// columns, and test names say what their case is about.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

namespace fs = std::filesystem;

std::string longest_line(const std::string& text) {
  std::istringstream lines(text);
  std::string longest;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > longest.size()) longest = line;
  }
  return longest;
}

TEST(RunTestsScript, FinishedTestsTakeOneLineOfAtMostHundredColumns) {
  const std::string bash = program_on_path("bash");
  ASSERT_FALSE(bash.empty());
  TempDir build;
  const std::string long_name = "Suite.ANameFarLongerThanAnyLineOfTheConsoleShouldEverBe/" + std::string(80, 'x');
  build.write("CTestTestfile.cmake", "add_test(Short.Passes true)\nadd_test(" + long_name + " true)\n"
                                     "add_test(Short.Fails false)\n");
  RunOptions options;
  options.args = {std::string(TALLYHAVEN_SOURCE_DIR) + "/scripts/run-tests", build.path().string(), "2"};
  RunResult r = run_binary(bash, options);
  EXPECT_EQ(r.status, 8) << r.out << r.err;  // ctest's status for failed tests
  EXPECT_LE(longest_line(r.out).size(), 100u) << longest_line(r.out);
  EXPECT_EQ(r.out.find("Start"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": Passed "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("***Failed "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Suite.ANameFarLonger"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Short.Fails (Failed)"), std::string::npos) << r.out;  // the summary unchanged
}

TEST(TestNames, CarryNoRawBytesOfTheirParameters) {
  const std::string ctest = program_on_path("ctest");
  ASSERT_FALSE(ctest.empty());
  RunOptions options;
  options.args = {"-N"};
  options.cwd = fs::path(TALLYHAVEN_BINARY).parent_path().string();
  RunResult r = run_binary(ctest, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RetryAfterValue"), std::string::npos);
  EXPECT_EQ(r.out.find("byte object"), std::string::npos);
  EXPECT_EQ(r.out.find("GetParam"), std::string::npos);
}

}  // namespace
}  // namespace tallyhaven::testing
