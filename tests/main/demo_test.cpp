// `make demo` shows each command as a user can paste it: run as shown, in
// the folder it names, each one prints what the demo printed after it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

TEST(Demo, EveryCommandItShowsRunsAsPastedAndPrintsWhatTheDemoShowed) {
  const std::string bash = program_on_path("bash");
  ASSERT_FALSE(bash.empty());
  TempDir dir;
  const std::string work = (dir.path() / "demo").string();
  RunOptions demo;
  demo.args = {std::string(TALLYHAVEN_SOURCE_DIR) + "/scripts/demo", TALLYHAVEN_BINARY, work};
  demo.env = {{"HOME", dir.path().string()}};
  RunResult shown = run_binary(bash, demo);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_EQ(shown.err, "");

  std::vector<std::string> commands;
  std::string folder;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("$ ")) continue;
    if (line.starts_with("$ cd ")) {
      folder = line.substr(5);
    } else {
      commands.push_back(line.substr(2));
    }
  }
  EXPECT_EQ(folder, work);
  ASSERT_EQ(commands.size(), 3u) << shown.out;
  for (const std::string& command : commands) {
    RunOptions pasted;
    pasted.args = {"-c", command};
    pasted.env = {{"HOME", dir.path().string()}};
    pasted.cwd = folder;
    RunResult again = run_binary(bash, pasted);
    EXPECT_EQ(again.status, 0) << command << "\n" << again.err;
    EXPECT_NE(shown.out.find("$ " + command + "\n" + again.out), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace tallyhaven::testing
