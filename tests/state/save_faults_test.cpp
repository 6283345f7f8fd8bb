// Each step of a save failing in turn, through the file system seam: the
// state file on disk stays whole (the old bytes), the error names the
// file and the step's own text, and a collector turns it into one warning
// line while its work goes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/watch_folder.h"
#include "sink/fake_agent.h"
#include "state/state.h"
#include "support/file_bytes.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::FileStep;
using testing::PlannedFault;

State one_day() {
  State state;
  state.apple_sales["2024-05-01"] = "no_data";
  return state;
}

TEST(SaveFaults, EveryStepThatFailsLeavesTheOldFileWhole) {
  struct Case {
    FileStep step;
    const char* path_part;
    const char* error;
    bool names_temporary;  // the error names the temporary file, else the state path or folder
  };
  const Case cases[] = {
      {FileStep::Open, ".json.tmp", "Permission denied", true},
      {FileStep::Write, ".json.tmp", "No space left on device", true},
      {FileStep::Sync, ".json.tmp", "Input/output error", true},
      {FileStep::Close, ".json.tmp", "Input/output error", true},
      {FileStep::Rename, "collector-state.json", "Read-only file system", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.write("state/collector-state.json", "{\"old\":1}");
    testing::TestEnv test;
    test.files->fail(PlannedFault{c.step, c.path_part, 0, c.error});
    auto saved = save_state(*test.env.files, one_day(), path);
    ASSERT_FALSE(saved) << c.error;
    const std::string named = c.names_temporary ? temporary_state_path(path) : path;
    EXPECT_EQ(saved.error(), "state " + named + ": " + c.error);
    EXPECT_EQ(testing::read_whole_file(path).value(), "{\"old\":1}") << c.error;
  }
}

TEST(SaveFaults, AFolderThatCannotBeMadeIsNamed) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "new").string();
  testing::TestEnv test;
  test.files->fail(PlannedFault{FileStep::MakeFolders, "new", 0, "Permission denied"});
  auto saved = save_state(*test.env.files, one_day(), folder + "/collector-state.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "state dir " + folder + ": Permission denied");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(SaveFaults, ACollectorWarnsOnceAndGoesOn) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "reports").string();
  dir.write("reports/salesreport_202401.csv", "a");
  dir.write("reports/salesreport_202402.csv", "b");
  const std::string path = dir.write("collector-state.json", "{}");
  testing::TestEnv test;
  auto log = std::make_shared<testing::AgentLog>();
  IngestClient client =
      open_ingest_client(test.env, "https://ingest.test", "tok", std::make_unique<testing::FakeAgent>(log));
  // The first save fails at its fsync, the second succeeds.
  test.files->fail(PlannedFault{FileStep::Sync, ".json.tmp", 0, "No space left on device"});
  State state;
  auto pass = scan_watch_folder(test.env, client, folder, state, path);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->pushed, 2u);
  EXPECT_EQ(test.console->err_text(),
            "warning: state " + temporary_state_path(path) + ": No space left on device\n");
  EXPECT_EQ(parse_state_text(testing::read_whole_file(path).value()).value().pushed_files.size(), 2u);
}

}  // namespace
}  // namespace tallyhaven
