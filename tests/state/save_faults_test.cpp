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
  // The first append fails at its fdatasync, the second succeeds.
  test.files->fail(PlannedFault{FileStep::SyncData, ".log", 0, "No space left on device"});
  State state;
  StateStore store(test.env, path, true);
  auto pass = scan_watch_folder(test.env, client, folder, state, store);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->pushed, 2u);
  EXPECT_EQ(test.console->err_text(),
            "warning: state " + state_log_path(path) + ": No space left on device\n");
  ASSERT_TRUE(fold_state(*test.env.files, path));
  EXPECT_EQ(parse_state_text(testing::read_whole_file(path).value()).value().pushed_files.size(), 2u);
}

StateEntry day_entry(const std::string& day) { return {StateMap::AppleSales, day, Json("no_data")}; }

// Each step of an append failing in turn: the warning names the file of the
// step, the state file is not touched, the entry stays pending, and the next
// append writes it with its own line.
TEST(SaveFaults, EveryStepOfAnAppendThatFailsIsOneWarning) {
  struct Case {
    FileStep step;
    const char* path_part;
    const char* error;
    bool names_lock;  // else the log
  };
  const Case cases[] = {
      {FileStep::Lock, ".lock", "Permission denied", true},
      {FileStep::Open, ".log", "Permission denied", false},
      {FileStep::Write, ".log", "No space left on device", false},
      {FileStep::SyncData, ".log", "Input/output error", false},
      {FileStep::Close, ".log", "Input/output error", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.write("state/collector-state.json", "{\"old\":1}");
    testing::TestEnv test;
    test.files->fail(PlannedFault{c.step, c.path_part, 0, c.error});
    StateStore store(test.env, path, true);
    State state;
    store.remember(state, day_entry("2024-05-01"));
    const std::string named = c.names_lock ? state_lock_path(path) : state_log_path(path);
    EXPECT_EQ(test.console->err_text(), "warning: state " + named + ": " + c.error + "\n");
    EXPECT_EQ(state.apple_sales.at("2024-05-01"), "no_data");
    EXPECT_EQ(testing::read_whole_file(path).value(), "{\"old\":1}") << c.error;

    EXPECT_EQ(store.unsaved(), 1u) << c.error;

    store.remember(state, day_entry("2024-05-02"));
    EXPECT_EQ(test.console->err_text(), "warning: state " + named + ": " + c.error + "\n");
    EXPECT_EQ(store.unsaved(), 0u) << c.error;
    testing::TestEnv reader;
    const State later = load_state(reader.env, path);
    EXPECT_EQ(later.apple_sales.count("2024-05-01"), 1u) << c.error;
    EXPECT_EQ(later.apple_sales.count("2024-05-02"), 1u) << c.error;
    EXPECT_EQ(reader.console->err_text(), "") << c.error;
  }
}

// Each step of a fold failing in turn: the old file stays whole, the log
// keeps every entry, the warning is the one a save gives, and the next fold
// does the work.
TEST(SaveFaults, EveryStepOfAFoldThatFailsKeepsFileAndLog) {
  struct Case {
    FileStep step;
    const char* path_part;
    const char* error;
    bool names_temporary;  // else the state path
  };
  const Case cases[] = {
      {FileStep::Lock, ".lock", "Permission denied", false},
      {FileStep::Open, ".json.tmp", "Permission denied", true},
      {FileStep::Write, ".json.tmp", "No space left on device", true},
      {FileStep::Sync, ".json.tmp", "Input/output error", true},
      {FileStep::Rename, "collector-state.json", "Read-only file system", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.write("state/collector-state.json", "{}");
    testing::TestEnv test;
    StateStore store(test.env, path, true);
    State state;
    store.remember(state, day_entry("2024-05-01"));
    ASSERT_EQ(test.console->err_text(), "");
    test.files->fail(PlannedFault{c.step, c.path_part, 0, c.error});
    store.finish();
    std::string named = c.names_temporary ? temporary_state_path(path) : path;
    if (c.step == FileStep::Lock) named = state_lock_path(path);
    EXPECT_EQ(test.console->err_text(), "warning: state " + named + ": " + c.error + "\n");
    EXPECT_EQ(testing::read_whole_file(path).value(), "{}") << c.error;
    EXPECT_EQ(load_state(test.env, path), state) << c.error;

    ASSERT_TRUE(fold_state(*test.env.files, path)) << c.error;
    EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state)) << c.error;
    EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "") << c.error;
  }
}

TEST(SaveFaults, AFoldNeverReplacesAStateFileItCannotRead) {
  testing::TempDir dir;
  const std::string path = dir.write("collector-state.json", "{}");
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  State state;
  store.remember(state, day_entry("2024-05-01"));
  test.files->fail(PlannedFault{FileStep::Read, "collector-state.json", 0, "Input/output error"});
  auto folded = fold_state(*test.env.files, path);
  ASSERT_FALSE(folded);
  EXPECT_EQ(folded.error(), "state " + path + ": Input/output error");
  EXPECT_EQ(testing::read_whole_file(path).value(), "{}");
  EXPECT_EQ(load_state(test.env, path), state);
}

}  // namespace
}  // namespace tallyhaven
