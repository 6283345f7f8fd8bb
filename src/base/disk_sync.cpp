#include "base/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tallyhaven {

namespace {

#if defined(__APPLE__)
// macOS: fsync leaves the bytes in the drive's cache; only F_FULLFSYNC writes them out.
int flush_drive(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
#endif

#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
// POSIX makes fdatasync optional; it is there when synchronized I/O is (Linux, the BSDs).
int sync_data(int fd) { return ::fdatasync(fd); }
#endif

int sync_all(int fd) { return ::fsync(fd); }

int call_uninterrupted(int (*call)(int), int fd) {
  int result;
  do {
    result = call(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// What a file system answers when it does not offer the call at all.
bool refused(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOTTY; }

std::expected<void, FileError> done_or_error(int result) {
  if (result != 0) return std::unexpected(os_error(errno));
  return {};
}

std::unexpected<FileError> failure(int err) { return std::unexpected(os_error(err)); }

}  // namespace

SyncCalls platform_sync_calls() {
  SyncCalls calls;
  calls.sync_all = sync_all;
#if defined(__APPLE__)
  calls.flush_drive = flush_drive;
#endif
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
  calls.sync_data = sync_data;
#endif
  return calls;
}

std::expected<void, FileError> sync_to_disk(int fd, SyncScope scope, const SyncCalls& calls) {
  if (calls.flush_drive != nullptr) {
    if (call_uninterrupted(calls.flush_drive, fd) == 0) return {};
    if (const int err = errno; !refused(err)) return failure(err);
  }
  if (scope == SyncScope::DataAndSize && calls.sync_data != nullptr) {
    return done_or_error(call_uninterrupted(calls.sync_data, fd));
  }
  return done_or_error(call_uninterrupted(calls.sync_all, fd));
}

}  // namespace tallyhaven
