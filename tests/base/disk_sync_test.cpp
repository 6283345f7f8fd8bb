// Every platform's way of syncing runs here: the calls are handed in, so the
// macOS drive flush and its fsync fallback are taken on any machine, with a
// stand-in for F_FULLFSYNC that answers as a given file system would.

#include "base/disk_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "support/file_bytes.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::TempDir;

// What the stand-in calls did, and what the drive flush answers next: 0 for
// success, else the errno it fails with. The others are the real calls.
struct CallLog {
  std::vector<std::string> calls;
  std::deque<int> flush_answers;
};
CallLog call_log;

int flush_drive_stand_in(int fd) {
  call_log.calls.push_back("flush_drive");
  int answer = 0;
  if (!call_log.flush_answers.empty()) {
    answer = call_log.flush_answers.front();
    call_log.flush_answers.pop_front();
  }
  if (answer != 0) {
    errno = answer;
    return -1;
  }
  return ::fsync(fd);
}

int recorded_fsync(int fd) {
  call_log.calls.push_back("fsync");
  return ::fsync(fd);
}

int recorded_fdatasync(int fd) {
  call_log.calls.push_back("fdatasync");
  return ::fsync(fd);  // fsync does all that fdatasync does, and exists everywhere
}

// macOS: a drive flush, fsync, and no fdatasync.
SyncCalls macos_like() { return {flush_drive_stand_in, recorded_fsync, nullptr}; }
// Linux and the BSDs: fsync and fdatasync.
SyncCalls linux_like() { return {nullptr, recorded_fsync, recorded_fdatasync}; }
// A POSIX system without synchronized I/O: fsync alone.
SyncCalls fsync_only() { return {nullptr, recorded_fsync, nullptr}; }

class DiskSync : public ::testing::Test {
 protected:
  void SetUp() override {
    call_log = {};
    fd_ = ::open(dir_.write("file", "bytes").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TempDir dir_;
  int fd_ = -1;
};

TEST_F(DiskSync, EachPlatformTakesItsCallsAndFallsBackOnlyWhenTheFlushIsRefused) {
  struct Case {
    const char* what;
    SyncCalls calls;
    SyncScope scope;
    std::deque<int> flush_answers;
    std::vector<std::string> expected_calls;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"macOS, a local disk", macos_like(), SyncScope::Everything, {}, {"flush_drive"}, ""},
      {"macOS, an append", macos_like(), SyncScope::DataAndSize, {}, {"flush_drive"}, ""},
      {"macOS, an SMB share", macos_like(), SyncScope::Everything, {ENOTSUP}, {"flush_drive", "fsync"}, ""},
      {"macOS, an append on SMB", macos_like(), SyncScope::DataAndSize, {ENOTSUP}, {"flush_drive", "fsync"}, ""},
      {"macOS, a FUSE mount", macos_like(), SyncScope::Everything, {EINVAL}, {"flush_drive", "fsync"}, ""},
      {"macOS, not a file", macos_like(), SyncScope::Everything, {ENOTTY}, {"flush_drive", "fsync"}, ""},
      {"macOS, interrupted", macos_like(), SyncScope::Everything, {EINTR, 0}, {"flush_drive", "flush_drive"}, ""},
      // A failed flush may have dropped the dirty pages: a fallback fsync
      // could then succeed without the bytes being anywhere.
      {"macOS, a failing disk", macos_like(), SyncScope::Everything, {EIO}, {"flush_drive"},
       std::strerror(EIO)},
      {"macOS, a full disk", macos_like(), SyncScope::DataAndSize, {ENOSPC}, {"flush_drive"},
       std::strerror(ENOSPC)},
      {"Linux, a save", linux_like(), SyncScope::Everything, {}, {"fsync"}, ""},
      {"Linux, an append", linux_like(), SyncScope::DataAndSize, {}, {"fdatasync"}, ""},
      {"no fdatasync, an append", fsync_only(), SyncScope::DataAndSize, {}, {"fsync"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call_log = {};
    call_log.flush_answers = c.flush_answers;
    auto synced = sync_to_disk(fd_, c.scope, c.calls);
    EXPECT_EQ(call_log.calls, c.expected_calls);
    if (c.error.empty()) {
      EXPECT_TRUE(synced) << synced.error();
    } else {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error(), c.error);
    }
  }
}

TEST_F(DiskSync, ThePlatformsOwnCallsSyncARealFileAndReportABadOne) {
  const SyncCalls calls = platform_sync_calls();
  ASSERT_NE(calls.sync_all, nullptr);
  for (SyncScope scope : {SyncScope::Everything, SyncScope::DataAndSize}) {
    EXPECT_TRUE(sync_to_disk(fd_, scope));
  }
  ::close(fd_);
  auto closed = sync_to_disk(fd_, SyncScope::DataAndSize);
  fd_ = -1;
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), std::strerror(EBADF));
  EXPECT_EQ(closed.error().code(), EBADF);
}

// The file system's saves and appends take the same path: the macOS branch
// with a refused flush still leaves the bytes synced and whole.
TEST_F(DiskSync, TheFileSystemSyncsThroughTheCallsItWasGiven) {
  auto files = system_file_system(macos_like());
  const std::string saved = (dir_.path() / "saved").string();
  call_log.flush_answers = {ENOTSUP};
  ASSERT_TRUE(write_file(*files, saved, "whole", Durability::OnDisk));
  EXPECT_EQ(call_log.calls, (std::vector<std::string>{"flush_drive", "fsync"}));

  call_log = {};
  auto log = files->open_for_writing((dir_.path() / "log").string(), WriteMode::AppendOrCreate);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->append("line\n"));
  ASSERT_TRUE((*log)->sync_data());
  call_log.flush_answers = {EIO};
  auto failed = (*log)->sync_data();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::strerror(EIO));
  EXPECT_TRUE((*log)->close());
  EXPECT_EQ(call_log.calls, (std::vector<std::string>{"flush_drive", "flush_drive"}));
  EXPECT_EQ(testing::read_whole_file(saved).value_or(""), "whole");
  EXPECT_EQ(testing::read_whole_file((dir_.path() / "log").string()).value_or(""), "line\n");

  call_log = {};
  files->sync_folder(dir_.path().string());
  EXPECT_EQ(call_log.calls, (std::vector<std::string>{"flush_drive"}));
}

// A folder sync that the file system refuses is no error; the decision is
// taken on the errno, whatever the platform's texts for them are.
int fsync_failure = 0;
int failing_fsync(int) {
  errno = fsync_failure;
  return -1;
}

TEST_F(DiskSync, AFolderSyncIsRefusedByErrnoAndFailsOnARealError) {
  auto files = system_file_system(SyncCalls{nullptr, failing_fsync, nullptr});
  for (const int refused : {EINVAL, ENOTSUP, EOPNOTSUPP}) {
    fsync_failure = refused;
    EXPECT_TRUE(files->sync_folder(dir_.path().string())) << refused;
  }
  fsync_failure = EIO;
  auto failed = files->sync_folder(dir_.path().string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), EIO);
  EXPECT_EQ(failed.error(), std::strerror(EIO));
}

}  // namespace
}  // namespace tallyhaven
