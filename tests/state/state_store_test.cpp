// The store under faults: an entry whose append failed, a fold between the
// two reads of a load, a state path through a link, locks that cannot be
// taken or are held, folds that keep failing, and links planted where the
// log or the lock should be. In each case nothing the run remembered is lost
// without a word.

#include "state/state_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "base/disk_sync.h"
#include "base/forwarding_file_system.h"
#include "support/file_bytes.h"
#include "support/state_loading.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::FileStep;
using testing::load_capturing;
using testing::PlannedFault;
using testing::TempDir;

StateEntry file_entry(const std::string& key) { return {StateMap::PushedFiles, key, Json(std::string(64, 'a'))}; }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::size_t steps_starting(const testing::FaultyFileSystem& files, const std::string& start) {
  std::size_t n = 0;
  for (const std::string& step : files.steps()) n += step.starts_with(start) ? 1 : 0;
  return n;
}

// An entry whose append failed at any step stays pending: the fold at the
// end of the run writes it, so the next run sees it.
TEST(StateStore, AnEntryWhoseAppendFailedIsWrittenByTheFoldAtTheEnd) {
  const PlannedFault faults[] = {
      {FileStep::MakeFolders, "state", 0, "Permission denied"},
      {FileStep::Lock, ".lock", 0, "Permission denied"},
      {FileStep::Open, ".log", 0, "Permission denied"},
      {FileStep::Write, ".log", 0, "No space left on device"},
      {FileStep::SyncData, ".log", 0, "Input/output error"},
  };
  for (const PlannedFault& fault : faults) {
    TempDir dir;
    const std::string path = (dir.path() / "state" / "collector-state.json").string();
    testing::TestEnv test;
    StateStore store(test.env, path, true);
    test.files->fail(fault);
    State state;
    store.remember(state, file_entry("/r/a.csv"));
    EXPECT_EQ(count_of(test.console->err_text(), "warning: "), 1u) << fault.error;
    store.finish();
    EXPECT_EQ(store.unsaved(), 0u) << fault.error;
    EXPECT_FALSE(report_unsaved_state(*test.console, store));
    EXPECT_TRUE(load_capturing(path).state.pushed_files.contains("/r/a.csv")) << fault.error;
    EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state)) << fault.error;
  }
}

// Runs a fold of the same state by "another run" when the load reads the
// log, that is between its read of the file and its read of the log.
class FoldBeforeTheLogIsRead final : public ForwardingFileSystem {
 public:
  FoldBeforeTheLogIsRead(std::string log, std::string path)
      : ForwardingFileSystem(system_file_system()), log_(std::move(log)), path_(std::move(path)) {}
  ~FoldBeforeTheLogIsRead() override {
    if (fold_.valid()) fold_.wait();
  }

  std::expected<std::string, FileError> read_file(const std::string& path, std::size_t cap) override {
    if (path == log_ && !fold_.valid()) {
      fold_ = std::async(std::launch::async, [p = path_] { return fold_state(*system_file_system(), p); });
      // Long enough for the fold to finish unless the load's lock keeps it out.
      fold_.wait_for(std::chrono::milliseconds(300));
    }
    return inner().read_file(path, cap);
  }
  std::expected<void, std::string> fold_result() { return fold_.get(); }

 private:
  std::string log_, path_;
  std::future<std::expected<void, std::string>> fold_;
};

TEST(StateStore, AFoldByAnotherRunCannotHideEntriesFromALoad) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", state_text(State{}));
  {
    testing::TestEnv writer;
    StateStore store(writer.env, path, true);
    State state;
    store.remember(state, file_entry("/r/a.csv"));
    store.remember(state, file_entry("/r/b.csv"));
  }
  for (bool writes : {true, false}) {  // a real run, and a dry run that makes no lock file
    testing::TestEnv test;
    auto files = std::make_shared<FoldBeforeTheLogIsRead>(state_log_path(path), path);
    test.env.files = files;
    StateStore store(test.env, path, writes);
    EXPECT_EQ(store.load().pushed_files.size(), 2u) << writes;
    EXPECT_TRUE(files->fold_result()) << writes;
    EXPECT_EQ(test.console->err_text(), "") << writes;
  }
  EXPECT_EQ(load_capturing(path).state.pushed_files.size(), 2u);
}

// Two configurations, one naming the state file and one a link to it: one
// lock, one log, and the fold writes the target and leaves the link a link.
TEST(StateStore, ALinkToTheStateFileSharesItsLockAndLogAndStaysALink) {
  TempDir dir;
  const std::string target = dir.write("real/collector-state.json", state_text(State{}));
  const fs::path link = dir.path() / "linked.json";
  fs::create_symlink(target, link);
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "folder-link");
  const std::string through_folder = (dir.path() / "folder-link" / ".." / "real" / "collector-state.json").string();
  testing::TestEnv test;
  StateStore by_target(test.env, target, true), by_link(test.env, link.string(), true),
      by_folder(test.env, through_folder, true);
  for (const StateStore* other : {&by_link, &by_folder}) {
    EXPECT_EQ(other->paths().file, by_target.paths().file);
    EXPECT_EQ(other->paths().lock, by_target.paths().lock);
    EXPECT_EQ(other->paths().log, by_target.paths().log);
    EXPECT_EQ(other->paths().temporary, by_target.paths().temporary);
  }
  State state;
  by_link.remember(state, file_entry("/r/a.csv"));
  by_link.finish();
  EXPECT_TRUE(fs::is_symlink(link));
  by_target.remember(state, file_entry("/r/b.csv"));
  EXPECT_EQ(load_capturing(link.string()).state.pushed_files.size(), 2u);
  by_target.finish();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_whole_file(target).value(), state_text(state));
  EXPECT_EQ(test.console->err_text(), "");
}

// A state_file link whose target is not there yet (a new machine set up
// from dotfiles): the first fold creates the target and the link stays, so
// a configuration that names the target sees the same entries.
TEST(StateStore, ALinkWhoseTargetIsNotThereYetStaysALink) {
  for (const bool relative : {false, true}) {
    TempDir dir;
    const fs::path target = dir.path() / "data" / "collector-state.json";
    const fs::path link = dir.path() / "linked.json";
    fs::create_symlink(relative ? fs::path("data/collector-state.json") : target, link);
    testing::TestEnv test;
    StateStore store(test.env, link.string(), true);
    State state = store.load();
    store.remember(state, file_entry("/r/a.csv"));
    store.finish();
    EXPECT_TRUE(fs::is_symlink(link)) << relative;
    EXPECT_EQ(testing::read_whole_file(target.string()).value_or(""), state_text(state)) << relative;
    EXPECT_EQ(load_capturing(target.string()).state, state) << relative;
    EXPECT_EQ(test.console->err_text(), "") << relative;
  }
}

// A file system without locks (ENOLCK on NFS): one warning for the run, and
// every entry is still written.
TEST(StateStore, WithoutLocksTheStateIsWrittenWithOneWarning) {
  for (const char* error : {"No locks available", "Operation not supported"}) {
    TempDir dir;
    const std::string path = (dir.path() / "collector-state.json").string();
    testing::TestEnv test;
    for (int i = 0; i < 5; ++i) test.files->fail(PlannedFault{FileStep::Lock, ".lock", 0, error});
    StateStore store(test.env, path, true);
    State state = store.load();
    store.remember(state, file_entry("/r/a.csv"));
    store.remember(state, file_entry("/r/b.csv"));
    store.finish();
    EXPECT_EQ(count_of(test.console->err_text(), "warning: "), 1u) << test.console->err_text();
    EXPECT_NE(test.console->err_text().find(std::string(error) + "; this file system has no locks"),
              std::string::npos)
        << test.console->err_text();
    EXPECT_EQ(store.unsaved(), 0u);
    EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state));
  }
}

// Opens as a read-only file system does: whatever would write or create
// fails with EROFS. Root is refused too, as the kernel refuses it.
int open_on_read_only_disk(const char* path, int flags, unsigned mode) {
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) {
    errno = EROFS;
    return -1;
  }
  return ::open(path, flags, static_cast<mode_t>(mode));
}

// Opens as in a folder of another user: nothing new can be made there.
int open_in_folder_of_another_user(const char* path, int flags, unsigned mode) {
  if ((flags & O_CREAT) != 0 && ::access(path, F_OK) != 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, static_cast<mode_t>(mode));
}

// Opens as for a lock file of another user, left readable to all.
int open_lock_of_another_user(const char* path, int flags, unsigned mode) {
  if (std::string_view(path).ends_with(".lock") && (flags & (O_WRONLY | O_RDWR)) != 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, static_cast<mode_t>(mode));
}

// A lock file this user may not write still locks (flock needs no write
// access): shown with an injected EACCES, since root may write every file,
// and with a file made read-only where the test runs as another user.
TEST(StateStore, ALockFileThatCannotBeWrittenStillLocks) {
  for (const bool injected : {true, false}) {
    if (!injected && ::geteuid() == 0) continue;  // root may write every file
    TempDir dir;
    const std::string path = (dir.path() / "collector-state.json").string();
    const std::string lock = dir.write("collector-state.json.lock", "");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    testing::TestEnv test;
    if (injected) test.env.files = system_file_system(platform_sync_calls(), open_lock_of_another_user);
    StateStore store(test.env, path, true);
    State state = store.load();
    store.remember(state, file_entry("/r/a.csv"));
    store.finish();
    EXPECT_EQ(test.console->err_text(), "") << injected;
    EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state)) << injected;
    // The read-only lock excludes another run's lock as a written one does.
    auto held = test.env.files->lock(state_lock_path(path), LockRequest{LockKind::Exclusive, true, {}});
    ASSERT_TRUE(held) << held.error();
    auto second = system_file_system()->lock(state_lock_path(path), LockRequest{LockKind::Shared, true, {}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), EWOULDBLOCK);
  }
}

// On a read-only disk, or in a folder where this user may make nothing, the
// lock file that is not there cannot be made: the warnings name that cause,
// not the "No such file or directory" of the read-only fallback, and the
// state file there is still read.
TEST(StateStore, ALockThatCannotBeMadeNamesWhyNot) {
  struct Case {
    OpenCall open;
    const char* cause;
  };
  for (const Case c : {Case{open_on_read_only_disk, "Read-only file system"},
                       Case{open_in_folder_of_another_user, "Permission denied"}}) {
    TempDir dir;
    const std::string path = (dir.path() / "collector-state.json").string();
    State recorded;
    apply_state_entry(recorded, file_entry("/r/a.csv"));
    ASSERT_TRUE(save_state(*system_file_system(), recorded, path));
    testing::TestEnv test;
    test.env.files = system_file_system(platform_sync_calls(), c.open);
    StateStore store(test.env, path, true);
    State state = store.load();
    EXPECT_EQ(state, recorded) << c.cause;
    store.remember(state, file_entry("/r/b.csv"));
    store.finish();
    const std::string lock = state_lock_path(path);
    EXPECT_EQ(test.console->err_text(), "warning: state " + lock + ": " + c.cause + "; read without it\n" +
                                            "warning: state " + lock + ": " + c.cause + "\n")
        << c.cause;
    EXPECT_EQ(store.unsaved(), 1u) << c.cause;
    EXPECT_EQ(store.unsaved_reason(), "state " + lock + ": " + c.cause) << c.cause;
  }
}

// Another run holding the lock: a bounded wait, one line that says so, the
// entries pending until the lock is free, and no hang.
TEST(StateStore, ALockHeldByAnotherRunIsWaitedForBrieflyAndSaidOnce) {
  TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  testing::TestEnv test;
  test.env.state_lock_wait = std::chrono::milliseconds(40);
  StateStore store(test.env, path, true);
  auto held = system_file_system()->lock(state_lock_path(path), LockRequest{LockKind::Exclusive, true, {}});
  ASSERT_TRUE(held);
  State state;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) store.remember(state, file_entry("/r/" + std::to_string(i)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(test.console->err_text(),
            "warning: state " + state_lock_path(path) + ": another run holds the lock\n");
  EXPECT_EQ(store.unsaved(), 20u);
  held->reset();
  store.finish();
  EXPECT_EQ(store.unsaved(), 0u);
  EXPECT_EQ(load_capturing(path).state, state);
}

std::string log_over_a_mebibyte() {
  std::string log;
  for (int i = 0; log.size() <= kFoldLogBytes; ++i) {
    log += state_log_line(file_entry("/r/" + std::to_string(i) + std::string(100, 'p')));
  }
  return log;
}

// A fold that fails is tried again only at the end of the run: the appends
// in between neither read the whole log again nor warn again.
TEST(StateStore, AFailedFoldIsTriedAgainOnlyAtTheEnd) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", state_text(State{}));
  dir.write("collector-state.json.log", log_over_a_mebibyte());
  testing::TestEnv test;
  test.files->fail(PlannedFault{FileStep::Rename, "collector-state.json", 0, "Read-only file system"});
  StateStore store(test.env, path, true);
  State state = store.load();
  for (int i = 0; i < 200; ++i) store.remember(state, file_entry("/later/" + std::to_string(i)));
  EXPECT_EQ(test.console->err_text(), "warning: state " + path + ": Read-only file system\n");
  EXPECT_EQ(steps_starting(*test.files, "rename "), 1u);
  store.finish();
  EXPECT_EQ(steps_starting(*test.files, "rename "), 2u);
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), "");
  EXPECT_EQ(testing::read_whole_file(path).value(), state_text(state));
}

// A log too large to read is never dropped: the load and the fold name it,
// and it stays on disk as it was, with what this run appended.
TEST(StateStore, ALogTooLargeToReadIsNamedAndKept) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", state_text(State{}));
  const std::string log = dir.write("collector-state.json.log", "");
  fs::resize_file(log, kStateFileLimit);  // sparse: no disk is used
  {
    std::FILE* f = std::fopen(log.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("\n", f);
    std::fclose(f);
  }
  const std::string limit = std::to_string(kStateFileLimit);
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  State state = store.load();
  EXPECT_EQ(test.console->err_text(), "warning: state log " + log + " can't be read (larger than " + limit +
                                           " bytes); its entries stay on disk but this run does not see them\n");
  store.remember(state, file_entry("/r/a.csv"));
  store.finish();
  EXPECT_NE(test.console->err_text().find("warning: state " + log + ": larger than " + limit +
                                          " bytes, kept as it is\n"),
            std::string::npos)
      << test.console->err_text();
  EXPECT_EQ(fs::file_size(log), kStateFileLimit + 1 + state_log_line(file_entry("/r/a.csv")).size());
  EXPECT_EQ(testing::read_whole_file(path).value(), state_text(State{}));
}

// After the rename the folder is synced before the log is emptied; when that
// sync fails, the log keeps the entries the new file may not hold on disk.
TEST(StateStore, AFolderSyncThatFailsAfterTheRenameKeepsTheLog) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", state_text(State{}));
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  State state;
  store.remember(state, file_entry("/r/a.csv"));
  const std::string line = testing::read_whole_file(state_log_path(path)).value();
  test.files->fail(PlannedFault{FileStep::SyncFolder, dir.path().string(), 0, "Input/output error"});
  store.finish();
  EXPECT_EQ(test.console->err_text(), "warning: state dir " + dir.path().string() + ": Input/output error\n");
  EXPECT_EQ(testing::read_whole_file(state_log_path(path)).value(), line);
  EXPECT_EQ(load_capturing(path).state, state);
}

// A link planted at the log's or the lock's path is refused, never written
// through: the file it points at stays as it was.
TEST(StateStore, ALinkAtTheLogOrTheLockIsNotFollowed) {
  for (const char* beside : {".log", ".lock"}) {
    TempDir dir;
    const std::string path = (dir.path() / "collector-state.json").string();
    const std::string victim = dir.write("victim.txt", "precious");
    fs::create_symlink(victim, path + beside);
    testing::TestEnv test;
    StateStore store(test.env, path, true);
    State state;
    store.remember(state, file_entry("/r/a.csv"));
    EXPECT_EQ(test.console->err_text(),
              "warning: state " + path + beside + ": Too many levels of symbolic links\n");
    EXPECT_EQ(testing::read_whole_file(victim).value(), "precious") << beside;
    EXPECT_EQ(store.unsaved(), 1u) << beside;
  }
}

// A store that loads again (each `watch` pass) reads the files only when
// another run changed them: an append, or a fold that rewrote the file.
TEST(StateStore, ALoadReadsAgainOnlyWhatAnotherRunChanged) {
  TempDir dir;
  const std::string path = dir.write("collector-state.json", state_text(State{}));
  testing::TestEnv test;
  StateStore watcher(test.env, path, true);
  auto reads = [&] { return steps_starting(*test.files, "read "); };
  EXPECT_TRUE(watcher.load().pushed_files.empty());
  const std::size_t first = reads();
  EXPECT_TRUE(watcher.load().pushed_files.empty());
  EXPECT_EQ(reads(), first);

  testing::TestEnv other;
  StateStore one_shot(other.env, path, true);
  State theirs;
  one_shot.remember(theirs, file_entry("/r/a.csv"));
  EXPECT_EQ(watcher.load().pushed_files.size(), 1u);
  one_shot.finish();  // the same entries, now in a new file and an empty log
  EXPECT_EQ(watcher.load().pushed_files.size(), 1u);
  // Another file of the same size in its place.
  const std::size_t size = testing::read_whole_file(path).value().size();
  State replaced;
  replaced.pushed_files["/r/b.csv"] = file_entry("/r/b.csv").value.get<std::string>();
  ASSERT_TRUE(save_state(*system_file_system(), replaced, path));
  ASSERT_EQ(testing::read_whole_file(path).value().size(), size);
  EXPECT_EQ(watcher.load(), replaced);
  EXPECT_GT(reads(), first);
}

}  // namespace
}  // namespace tallyhaven
