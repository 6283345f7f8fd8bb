// Runs of one sync on one state take turns: a second run waits for the
// first (through the injected wait, so no test sleeps), says so once, and
// after ten minutes goes on beside it, taking in what it records.

#include "state/run_turn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>

#include "state/state_store.h"
#include "support/state_loading.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

StateEntry day_entry(const std::string& day, const std::string& digest) {
  return {StateMap::AppleSales, day, Json(digest)};
}

std::chrono::milliseconds total(const std::vector<std::chrono::milliseconds>& waits) {
  return std::accumulate(waits.begin(), waits.end(), std::chrono::milliseconds(0));
}

class RunTurn : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = (dir.path() / "state" / "collector-state.json").string();
  testing::TestEnv test;
  StatePaths paths = resolve_state_paths(*test.env.files, path);

  // The turn as another run holds it.
  std::unique_ptr<FileLock> held_by_another_run() {
    fs::create_directories(dir.path() / "state");
    auto lock = system_file_system()->lock(turn_lock_path(paths, "apple sync"),
                                           LockRequest{LockKind::Exclusive, true, {}});
    EXPECT_TRUE(lock);
    return lock ? std::move(*lock) : nullptr;
  }
};

TEST_F(RunTurn, AFreeTurnIsTakenWithoutAWordAndHeldForTheRun) {
  StateStore store(test.env, path, true);
  store.take_turn("apple sync");
  EXPECT_EQ(test.console->merged_text(), "");
  EXPECT_TRUE(test.turns->empty());
  EXPECT_EQ(turn_lock_path(paths, "apple sync"), paths.file + ".apple-sync.lock");
  // Another run of the command now finds it taken; another command does not.
  auto taken = system_file_system()->lock(turn_lock_path(paths, "apple sync"), LockRequest{});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), EWOULDBLOCK);
  EXPECT_TRUE(system_file_system()->lock(turn_lock_path(paths, "google sync"), LockRequest{}));
}

// The first run ends during the wait: the second takes its turn then, and
// its load sees what the first recorded.
TEST_F(RunTurn, ASecondRunWaitsForTheFirstAndSeesWhatItRecorded) {
  auto other = held_by_another_run();
  StateStore first(test.env, path, true);
  State first_state = first.load();
  first.remember(first_state, day_entry("2025-02-27", "d27"));
  test.env.turn = [&, polls = 0](std::chrono::milliseconds wait) mutable {
    test.turns->push_back(wait);
    if (++polls == 3) {
      first.finish();
      other.reset();
    }
  };
  StateStore second(test.env, path, true);
  second.take_turn("apple sync");
  EXPECT_EQ(test.console->out_text(), "another `apple sync` is running on " + paths.file +
                                          "; waiting for it to end (at most 10 minutes)\n");
  EXPECT_EQ(test.console->err_text(), "");
  EXPECT_EQ(*test.turns, std::vector<std::chrono::milliseconds>(3, kTurnPoll));
  EXPECT_EQ(second.load().apple_sales.at("2025-02-27"), "d27");
}

// The other run keeps its turn for ten minutes: one line, one warning, and
// the run goes on beside it; what the other run records from then on is
// found in the state before the next item, so it is not sent again.
TEST_F(RunTurn, PastTenMinutesTheRunGoesOnBesideAndTakesInTheOthersEntries) {
  auto other = held_by_another_run();
  StateStore store(test.env, path, true);
  store.take_turn("apple sync");
  EXPECT_EQ(total(*test.turns), std::chrono::minutes(10));
  EXPECT_EQ(test.console->out_text(), "another `apple sync` is running on " + paths.file +
                                          "; waiting for it to end (at most 10 minutes)\n");
  EXPECT_EQ(test.console->err_text(), "warning: another `apple sync` is running on " + paths.file +
                                          " after 10 minutes; going on beside it, each item checked against "
                                          "what it recorded\n");
  State state = store.load();

  testing::TestEnv beside;
  StateStore other_store(beside.env, path, true);
  State other_state = other_store.load();
  other_store.remember(other_state, day_entry("2025-02-28", "theirs"));
  other_store.remember(other_state, day_entry("2025-02-26", "theirs too"));

  store.remember(state, day_entry("2025-02-27", "mine"));
  EXPECT_EQ(state.apple_sales.at("2025-02-28"), "theirs");
  EXPECT_EQ(state.apple_sales.at("2025-02-26"), "theirs too");
  // What this run set itself is never taken back by an older entry.
  other_store.remember(other_state, day_entry("2025-02-27", "older"));
  store.remember(state, day_entry("2025-02-25", "mine too"));
  EXPECT_EQ(state.apple_sales.at("2025-02-27"), "mine");
  store.finish();
  other_store.finish();
}

// SIGTERM while waiting (systemctl stop of the second run) ends the wait at
// once instead of after ten minutes.
TEST_F(RunTurn, AStopAskedWhileWaitingEndsTheWait) {
  auto other = held_by_another_run();
  test.env.turn = [&](std::chrono::milliseconds wait) {
    test.turns->push_back(wait);
    if (test.turns->size() == 2) request_stop(SIGTERM);
  };
  StateStore store(test.env, path, true);
  store.take_turn("apple sync");
  clear_stop_request();
  EXPECT_EQ(test.turns->size(), 2u);
  EXPECT_EQ(test.console->err_text(), "");
  // Without the turn: another run may still take it.
  other.reset();
  EXPECT_TRUE(system_file_system()->lock(turn_lock_path(paths, "apple sync"), LockRequest{}));
}

TEST_F(RunTurn, ADryRunTakesNoTurnAndMakesNothing) {
  auto other = held_by_another_run();
  fs::remove_all(dir.path() / "state");
  other.reset();
  StateStore store(test.env, path, false);
  store.take_turn("apple sync");
  EXPECT_EQ(test.console->merged_text(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "state"));
}

}  // namespace
}  // namespace tallyhaven
