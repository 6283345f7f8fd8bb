// A power cut at every step of a run's appends and folds: after each one,
// with everything that was not synced dropped, a fresh load holds every
// entry remembered before the last step that completed, nothing that was
// never remembered, and no warning; and the next run goes on from there.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "state/state.h"
#include "support/crashing_file_system.h"
#include "support/file_bytes.h"
#include "support/state_loading.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::CrashingFileSystem;
using testing::TempDir;

StateEntry file_entry(const std::string& key) { return {StateMap::PushedFiles, key, Json("fp-" + key)}; }

struct Outcome {
  std::set<std::string> accepted;  // every entry the run handed to its store
  std::set<std::string> durable;   // those that had reached the disk when the cut came
};

// One run: two appends and a fold, then one more append and the fold at
// its end, over a state file and a log left by earlier runs.
Outcome run_until_cut(const Env& env, const std::string& path, const CrashingFileSystem& files,
                      std::set<std::string> earlier) {
  Outcome out{earlier, earlier};
  StateStore store(env, path, true);
  State state = store.load();
  auto step = [&](auto action, const char* key) {
    if (key) out.accepted.insert(key);
    action();
    if (!files.crashed() && store.unsaved() == 0) out.durable = out.accepted;
  };
  step([&] { store.remember(state, file_entry("/r/a")); }, "/r/a");
  step([&] { store.remember(state, file_entry("/r/b")); }, "/r/b");
  step([&] { store.finish(); }, nullptr);
  step([&] { store.remember(state, file_entry("/r/c")); }, "/r/c");
  step([&] { store.finish(); }, nullptr);
  return out;
}

std::set<std::string> keys_of(const State& state) {
  std::set<std::string> keys;
  for (const auto& [key, value] : state.pushed_files) {
    EXPECT_EQ(value, "fp-" + key);
    keys.insert(key);
  }
  return keys;
}

TEST(StateCrash, APowerCutAtAnyStepLosesNothingThatWasSynced) {
  std::size_t cuts = 0;
  for (std::size_t crash_at = 0;; ++crash_at) {
    SCOPED_TRACE("power cut at step " + std::to_string(crash_at));
    TempDir dir;
    State before;
    before.pushed_files["/base/file"] = "fp-/base/file";
    const std::string path = dir.write("collector-state.json", state_text(before));
    dir.write("collector-state.json.log", state_log_line(file_entry("/base/log")));

    testing::TestEnv test;
    auto files = std::make_shared<CrashingFileSystem>(crash_at);
    test.env.files = files;
    const Outcome outcome = run_until_cut(test.env, path, *files, {"/base/file", "/base/log"});
    if (!files->crashed()) {
      // The run got through every step: all of it is in the file.
      EXPECT_EQ(outcome.durable, outcome.accepted);
      EXPECT_EQ(keys_of(parse_state_text(testing::read_whole_file(path).value()).value()), outcome.accepted);
      EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "");
      EXPECT_EQ(test.console->err_text(), "");
      break;
    }
    ++cuts;
    files->drop_unsynced();

    testing::Loaded after = testing::load_capturing(path);
    EXPECT_EQ(after.err, "");
    const std::set<std::string> found = keys_of(after.state);
    for (const std::string& key : outcome.durable) EXPECT_TRUE(found.contains(key)) << key << " was lost";
    for (const std::string& key : found) EXPECT_TRUE(outcome.accepted.contains(key)) << key << " came from nowhere";

    // The next run starts from what the cut left, a log line cut short
    // included, and folds it all.
    testing::TestEnv next;
    StateStore store(next.env, path, true);
    State state = store.load();
    store.remember(state, file_entry("/r/next"));
    store.finish();
    EXPECT_EQ(next.console->err_text(), "");
    std::set<std::string> expected = found;
    expected.insert("/r/next");
    EXPECT_EQ(keys_of(parse_state_text(testing::read_whole_file(path).value()).value()), expected);
    EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "");
  }
  EXPECT_GT(cuts, 30u);  // the scenario has that many steps where power can go
}

}  // namespace
}  // namespace tallyhaven
