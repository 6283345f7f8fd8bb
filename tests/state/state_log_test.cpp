// The log beside the state file: what an append writes, how loading and
// folding read it, and that writers in one process exclude each other.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "state/state.h"
#include "support/file_bytes.h"
#include "support/state_loading.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks the state log from three sides: the exact text of an entry, the state that comes back
// from file plus log, and the bytes left on disk after appends and folds. Most tests lay out a
// file and a log in a temporary folder, then either load them and look at the state and the
// warnings, or drive a StateStore. There, remember changes the caller's state and appends one
// line, and a fold writes the merged state into the file and leaves the log empty. Expected
// contents are built with state_log_line and state_text, so only the first test pins the log's
// format literally.
const std::string kDigest(64, 'a');

// The value is carried as Json because its shape depends on the map: a string for pushed_files and
// apple_sales, a list of strings for apple_reviews.
StateEntry file_entry(const std::string& key, const std::string& value) {
  return {StateMap::PushedFiles, key, Json(value)};
}

using testing::Loaded;
using testing::load_capturing;

TEST(StateLog, OneCompactLineAnEntryWithItsMembersInByteOrder) {
  EXPECT_EQ(state_log_line({StateMap::AppleSales, "2024-05-01", Json("no_data")}),
            "{\"key\":\"2024-05-01\",\"map\":\"apple_sales\",\"value\":\"no_data\"}\n");
  // The members are sorted but the list is not: r2 stays ahead of r1, as the entry gave them.
  EXPECT_EQ(state_log_line({StateMap::AppleReviews, "123", Json::array({"r2", "r1"})}),
            "{\"key\":\"123\",\"map\":\"apple_reviews\",\"value\":[\"r2\",\"r1\"]}\n");
  // A line feed inside a key must come out escaped, since a raw one would end the entry early and
  // split it into two bad lines.
  EXPECT_EQ(state_log_line(file_entry("/r/a\nb", "x")),
            "{\"key\":\"/r/a\\nb\",\"map\":\"pushed_files\",\"value\":\"x\"}\n");
  EXPECT_EQ(state_log_path("/s/collector-state.json"), "/s/collector-state.json.log");
  EXPECT_EQ(state_lock_path("/s/collector-state.json"), "/s/collector-state.json.lock");
}

TEST(StateLog, LoadAppliesTheLinesOverTheFileInOrder) {
  TempDir dir;
  State base;
  base.apple_sales["2024-05-01"] = kDigest;
  base.pushed_files["/r/old.csv"] = "old";
  const std::string path = dir.write("collector-state.json", state_text(base));
  // The key /r/old.csv is in the file as "old" and twice in the log, so it passes through "first"
  // and must end as "later". The other two lines add keys the file lacks, and the digest for
  // 2024-05-01, which no line touches, must survive.
  dir.write("collector-state.json.log",
            state_log_line(file_entry("/r/old.csv", "first")) +
                state_log_line({StateMap::AppleReviews, "7", Json::array({"r1"})}) +
                state_log_line(file_entry("/r/old.csv", "later")) +
                state_log_line({StateMap::AppleSales, "2024-05-02", Json("no_data")}));
  Loaded loaded = load_capturing(path);
  EXPECT_EQ(loaded.err, "");
  State expected = base;
  expected.pushed_files["/r/old.csv"] = "later";
  expected.apple_reviews["7"] = {"r1"};
  expected.apple_sales["2024-05-02"] = "no_data";
  EXPECT_EQ(loaded.state, expected);
}

TEST(StateLog, ALogWithoutAFileLoadsAndAnUnreadableFileStillGetsTheLog) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  dir.write("collector-state.json.log", state_log_line(file_entry("/r/a.csv", "x")));
  Loaded loaded = load_capturing(path);
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.state.pushed_files.at("/r/a.csv"), "x");

  // The log from above is still in place. Only the file's part of the state is given up: the
  // warning says so, and the log's entry is then applied to an empty state.
  dir.write("collector-state.json", "{\"apple_sales\":1}");
  loaded = load_capturing(path);
  EXPECT_EQ(loaded.err, "warning: state file " + path +
                            " is unreadable (apple_sales is not an object); starting fresh\n");
  EXPECT_EQ(loaded.state.pushed_files.at("/r/a.csv"), "x");
}

TEST(StateLog, ALastLineCutShortIsIgnoredSilently) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  const std::string whole = state_log_line(file_entry("/r/a.csv", "x"));
  const std::string cut = state_log_line(file_entry("/r/b.csv", "y"));
  // The cuts run from nothing at all to the whole object without its line feed. Even that last one
  // is ignored although it is complete JSON, so it is the line feed that makes an entry count.
  for (std::size_t keep = 0; keep < cut.size(); ++keep) {
    dir.write("collector-state.json.log", whole + cut.substr(0, keep));
    Loaded loaded = load_capturing(path);
    EXPECT_EQ(loaded.err, "") << keep;
    EXPECT_EQ(loaded.state.pushed_files.size(), 1u) << keep;
  }
}

TEST(StateLog, BadLinesAreSkippedWithOneWarningForTheFirst) {
  // The line is given without its line feed, which the test adds; the error is only a piece of the
  // warning to search for, so a syntax error may carry further detail.
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "syntax error"},
      {"[]", "the line is not an object"},
      {R"({"map":"other","key":"k","value":"v"})", "member \"map\" names no map"},
      {R"({"key":"k","value":"v"})", "member \"map\" names no map"},
      {R"({"map":"pushed_files","key":1,"value":"v"})", "member \"key\" is not a string"},
      {R"({"map":"pushed_files","key":"k"})", "member \"value\" is not a string"},
      {R"({"map":"apple_sales","key":"k","value":["v"]})", "member \"value\" is not a string"},
      {R"({"map":"apple_reviews","key":"k","value":"v"})", "member \"value\" is not a list of strings"},
      {R"({"map":"apple_reviews","key":"k","value":[1]})", "member \"value\" is not a list of strings"},
      {R"({"map":"pushed_files","key":"k","key":"j","value":"v"})", "member \"key\" appears twice"},
      {"", "syntax error"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = (dir.path() / "collector-state.json").string();
    const std::string log = dir.write(
        "collector-state.json.log", state_log_line(file_entry("/r/a.csv", "x")) + c.line + "\n" +
                                        "also bad\n" + state_log_line(file_entry("/r/b.csv", "y")));
    Loaded loaded = load_capturing(path);
    // One bad line costs that line, not the state: the rest is read.
    const std::string start = "warning: state log " + log + ": line 2 skipped (";
    EXPECT_EQ(loaded.err.rfind(start, 0), 0u) << loaded.err;
    EXPECT_NE(loaded.err.find(c.error), std::string::npos) << loaded.err;
    EXPECT_TRUE(loaded.err.ends_with("), 2 lines skipped in all\n")) << loaded.err;
    // Two lines are bad, yet the output holds a single line feed: one warning covers the whole
    // log.
    EXPECT_EQ(std::count(loaded.err.begin(), loaded.err.end(), '\n'), 1) << c.line;
    EXPECT_EQ(loaded.state.pushed_files.size(), 2u) << c.line;
  }
}

TEST(StateLog, TheFoldWritesTheFileAsASaveWouldAndEmptiesTheLog) {
  TempDir dir;
  State base;
  base.apple_sales["2024-05-01"] = kDigest;
  // Puts a version member in front by dropping the opening brace of the saved text. State has no
  // place for it, so its presence shows that the file has not been rewritten yet.
  const std::string path = dir.write("s/collector-state.json", "{\"version\":3," + state_text(base).substr(1));
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  State state = store.load();
  store.remember(state, file_entry("/r/a.csv", "x"));
  store.remember(state, {StateMap::AppleReviews, "9", Json::array({"r2", "r1"})});
  // The 13 characters are the brace, the version member and its comma. Both entries have been
  // remembered by now, so this proves that appending leaves the file itself alone.
  EXPECT_EQ(testing::read_whole_file(path).value().substr(0, 13), "{\"version\":3,");
  ASSERT_TRUE(fold_state(*test.env.files, path));
  // The fold is given only the path, not the state, so it has to rebuild the same result from file
  // and log. Equal bytes also mean that the version member is gone.
  EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state));
  // The log is emptied, not removed: reading it still succeeds.
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "");
  EXPECT_FALSE(fs::exists(temporary_state_path(path)));
  EXPECT_EQ(test.console->err_text(), "");
}

TEST(StateLog, NothingToFoldLeavesEverythingAsItWas) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", "{\"version\":3}");
  // Matching text alone would not rule out a rewrite with the same bytes, so the time of the last
  // write is compared too.
  const auto before = fs::last_write_time(path);
  testing::TestEnv test;
  ASSERT_TRUE(fold_state(*test.env.files, path));
  // The first fold ran with no log at all, this one meets a log of zero bytes; both count as
  // nothing to fold.
  dir.write("collector-state.json.log", "");
  ASSERT_TRUE(fold_state(*test.env.files, path));
  EXPECT_EQ(testing::read_whole_file(path).value(), "{\"version\":3}");
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_FALSE(fs::exists(temporary_state_path(path)));

  // A fresh machine: no file, no folder, no log: nothing is made.
  const std::string fresh = (dir.path() / "new" / "collector-state.json").string();
  ASSERT_TRUE(fold_state(*test.env.files, fresh));
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

TEST(StateLog, AnAppendAfterALineCutShortDropsThePieceNotItsOwnLine) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  const std::string whole = state_log_line(file_entry("/r/a.csv", "x"));
  // The piece has no line feed. Appending straight after it would join it to the new entry, and
  // the loader would then skip both as one bad line.
  dir.write("collector-state.json.log", whole + "{\"key\":\"/r/b.c");
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  State state;
  store.remember(state, file_entry("/r/c.csv", "z"));
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(),
            whole + state_log_line(file_entry("/r/c.csv", "z")));
  // A piece without any line feed before it, longer than one read.
  dir.write("collector-state.json.log", std::string(10000, '{'));
  store.remember(state, file_entry("/r/d.csv", "w"));
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(),
            state_log_line(file_entry("/r/d.csv", "w")));
  EXPECT_EQ(test.console->err_text(), "");
}

TEST(StateLog, ALogLargerThanAMebibyteAndTheFileIsFoldedByTheNextAppend) {
  TempDir dir;
  State base;
  for (int i = 0; i < 100; ++i) base.pushed_files["/r/base" + std::to_string(i)] = kDigest;
  const std::string path = dir.write("collector-state.json", state_text(base));
  std::string log;
  // Stops at the first line that takes the log past kFoldLogBytes, so the log is over the limit by
  // less than one line. The 100 entries of the file come to far less.
  for (int i = 0; log.size() <= kFoldLogBytes; ++i) {
    log += state_log_line(file_entry("/r/" + std::to_string(i) + std::string(100, 'p'), kDigest));
  }
  dir.write("collector-state.json.log", log);
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  // Loading first matters here: the comparison at the end needs a state that holds the file's
  // entries and the log's as well as the last one.
  State state = store.load();
  store.remember(state, file_entry("/r/last", "x"));
  EXPECT_EQ(test.console->err_text(), "");
  // The append and the fold both happen inside the one remember call; finish is not called.
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "");
  EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state));

  // Once the file is larger than the log, the log grows past a mebibyte.
  dir.write("collector-state.json.log", log);
  State big;
  // Each entry takes at least 64 bytes of digest and 7 of key plus punctuation, so 20000 of them
  // make over 1.5 million bytes, more than the log. The same log that was folded above must now
  // just grow by a line.
  for (int i = 0; i < 20000; ++i) big.pushed_files["/r/big" + std::to_string(i)] = kDigest;
  dir.write("collector-state.json", state_text(big));
  StateStore second(test.env, path, true);
  second.remember(big, file_entry("/r/last", "x"));
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(),
            log + state_log_line(file_entry("/r/last", "x")));
}

TEST(StateLog, DryRunWritesAndLocksNothing) {
  TempDir dir;
  const std::string path = (dir.path() / "s" / "collector-state.json").string();
  testing::TestEnv test;
  State state;
  StateStore store(test.env, path, false);
  store.remember(state, file_entry("/r/a.csv", "x"));
  store.finish();
  // The caller's state is still updated in a dry run, so later decisions in the run see the entry.
  EXPECT_EQ(state.pushed_files.at("/r/a.csv"), "x");
  EXPECT_FALSE(fs::exists(dir.path() / "s"));
  EXPECT_TRUE(test.files->steps().empty());
}

TEST(StateLog, TheLogAndTheLockGetTheUsersDefaultPermissions) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  // The mask belongs to the whole process, so it is put back before the first assertion that could
  // leave the test early.
  const mode_t old_mask = ::umask(027);
  testing::TestEnv test;
  State state;
  StateStore store(test.env, path, true);
  store.remember(state, file_entry("/r/a.csv", "x"));
  ::umask(old_mask);
  for (const std::string& made : {state_log_path(path), state_lock_path(path)}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    // The usual 0666 for a new file, less the bits of mask 027, leaves 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << made;
  }
}

// Threads stand in for runs: each append and fold opens the lock anew, so
// they exclude each other within one process as between processes.
TEST(StateLog, WritersThatOverlapKeepEveryEntry) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  constexpr int kWriters = 4;
  constexpr int kEach = 150;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The number w is copied because the loop changes it while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined below.
    writers.emplace_back([&, w] {
      Env env;
      env.files = system_file_system();
      env.console = std::make_shared<testing::CapturedConsole>();
      StateStore store(env, path, true);
      // Holds only this writer's own entries. A fold that wrote this state out, instead of merging
      // file and log, would lose what the other writers added.
      State mine;
      for (int i = 0; i < kEach; ++i) {
        store.remember(mine, file_entry("/w" + std::to_string(w) + "/" + std::to_string(i), kDigest));
        // Folds after entries 50, 100 and 150, so that folds fall between the appends of other
        // writers.
        if (i % 50 == 49) store.finish();
      }
      store.finish();
    });
  }
  for (std::thread& writer : writers) writer.join();
  Loaded loaded = load_capturing(path);
  EXPECT_EQ(loaded.err, "");
  // No two writers share a key, so 4 times 150 gives 600 entries, and one lost append or fold
  // shows up in the count.
  EXPECT_EQ(loaded.state.pushed_files.size(), static_cast<std::size_t>(kWriters * kEach));
  // The last finish to run comes after every append, so the file alone must already hold
  // everything.
  EXPECT_EQ(testing::read_whole_file(path).value(), state_text(loaded.state));
}

}  // namespace
}  // namespace tallyhaven
