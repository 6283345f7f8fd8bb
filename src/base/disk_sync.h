#pragma once
// Making written bytes reach the disk, which each platform asks for in its
// own way. Every platform difference of the file system lives here, so the
// rest of the program calls one function and never tests the platform.

#include <expected>
#include <string>

#include "base/file_error.h"

namespace tallyhaven {

// The system calls a sync may use; each returns 0, or -1 with errno set,
// as the calls themselves do. A null entry is one the platform lacks.
struct SyncCalls {
  // Writes the file and also empties the drive's own write cache
  // (fcntl F_FULLFSYNC on macOS, whose fsync stops at the drive).
  int (*flush_drive)(int fd) = nullptr;
  // The whole file, its metadata included (fsync).
  int (*sync_all)(int fd) = nullptr;
  // The data and the size only (fdatasync), one disk write less.
  int (*sync_data)(int fd) = nullptr;
};

// The calls of the platform this program was built for.
SyncCalls platform_sync_calls();

enum class SyncScope {
  Everything,   // content and metadata: before a rename exposes the file
  DataAndSize,  // enough for an append that is read back by its length
};

// Makes what was written to `fd` durable with the best call of `calls`: the
// drive flush when there is one, falling back to sync_all when the file
// system refuses it (ENOTSUP, EINVAL, ENOTTY: a network or FUSE mount);
// else sync_data for DataAndSize where it exists, sync_all otherwise.
// Interrupted calls are repeated. A real failure of the flush (EIO, ENOSPC)
// is reported as it is, never retried with a weaker call that could claim
// success for pages the system already dropped. The error is strerror's text
// with its errno.
std::expected<void, FileError> sync_to_disk(int fd, SyncScope scope,
                                              const SyncCalls& calls = platform_sync_calls());

}  // namespace tallyhaven
