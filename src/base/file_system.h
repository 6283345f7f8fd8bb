#pragma once
// The file system as the program uses it, behind one interface so that tests
// can fail any single step (open, write, fsync, rename) of a save.
//
// Errors are the operating system's description of the failed operation
// (strerror), without the file name, so each caller can put its own context
// in front, and beside it the errno, which is what callers decide on.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_error.h"

namespace tallyhaven {

// One file open for writing. Every step reports its own failure; close is
// always worth calling, also after a failed step.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the end of what was written so far.
  virtual std::expected<void, FileError> append(std::string_view bytes) = 0;
  // The bytes written so far reach the disk (fsync; on macOS F_FULLFSYNC).
  virtual std::expected<void, FileError> sync() = 0;
  // The same for the data and the size only (fdatasync where the platform
  // has it), which is all an append needs and costs one disk write less.
  virtual std::expected<void, FileError> sync_data() = 0;
  // The file's size as it stands now, other writers' bytes included.
  virtual std::expected<std::uint64_t, FileError> size() = 0;
  // Up to `count` bytes from `offset` (fewer at the end of the file); only
  // for files opened with WriteMode::AppendOrCreate.
  virtual std::expected<std::string, FileError> read_at(std::uint64_t offset,
                                                          std::size_t count) = 0;
  // Cuts the file to `length` bytes.
  virtual std::expected<void, FileError> truncate(std::uint64_t length) = 0;
  virtual std::expected<void, FileError> close() = 0;
};

// A regular file open for reading from its start, a part at a time, so
// that a reader need not hold the whole of a large file.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The next bytes, up to `room` of them, into `into`; 0 at the end of the
  // file. Past the cap the file was opened with (it grew while read):
  // "larger than {cap} bytes".
  virtual std::expected<std::size_t, FileError> read(char* into, std::size_t room) = 0;
};

enum class WriteMode {
  Truncate,        // create the file, or empty an existing one
  AppendExisting,  // add to the end of a file that must exist already
  CreateNew,       // create a file that must not exist yet, not even as a link
  CreatePrivate,   // as CreateNew, readable and writable by the owner alone (0600)
  CreateReadable,  // as CreateNew, readable by all and writable by the owner (0644), whatever the umask
  // Every write lands at the end of the file as it is at that moment, also
  // when other processes append too; a missing file is created with the
  // user's default permissions, and a link at the path is refused. Also
  // readable (read_at).
  AppendOrCreate,
};

// An advisory lock, held until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

enum class LockKind { Shared, Exclusive };

struct LockRequest {
  LockKind kind = LockKind::Exclusive;
  // Create the lock file (empty, with the user's default permissions) when
  // it is missing; without this a missing file is the error ENOENT.
  bool create = true;
  // How long to wait for another holder to let go; past it the error is
  // the text of EWOULDBLOCK.
  std::chrono::milliseconds wait{0};
};

struct FolderEntry {
  std::string name;        // the entry's own name, as the bytes stand on disk
  bool is_folder = false;  // after following links; a dangling link is no folder
  bool is_link = false;    // the entry itself is a symbolic link
};

// What `stat` tells about a file, after following links.
struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t modified_unix = 0;  // last change of the content, seconds since 1970 (UTC)
  // Which file stands at the path (its inode) and the last change of any
  // kind to it (content, size, a rename onto the path), in nanoseconds:
  // with the size, what tells that a file is still the one read before.
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t permissions = 0;  // the permission bits of its mode (0777 at most)
  bool operator==(const FileInfo&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole content of the regular file at `path`, refusing anything that
  // is not one ("not a regular file") and content of more than `cap` bytes
  // ("larger than {cap} bytes"), without blocking on a FIFO or a device.
  virtual std::expected<std::string, FileError> read_file(const std::string& path,
                                                            std::size_t cap) = 0;
  // The same file open for reading in parts: refuses what read_file
  // refuses, with the same errors, and content of more than `cap` bytes
  // also when the file grows while it is read.
  virtual std::expected<std::unique_ptr<ReadableFile>, FileError> open_for_reading(const std::string& path,
                                                                                     std::size_t cap) = 0;
  virtual std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(
      const std::string& path, WriteMode mode) = 0;
  virtual std::expected<void, FileError> rename(const std::string& from, const std::string& to) = 0;
  // Removes the file or link at `path` (never what a link points to); a
  // missing one is no error.
  virtual std::expected<void, FileError> remove(const std::string& path) = 0;
  // Creates `folder` and its parents; an existing folder is fine, an
  // existing file of that name is "Not a directory".
  virtual std::expected<void, FileError> make_folders(const std::string& folder) = 0;
  // As make_folders, but each folder it creates is for the owner alone
  // (0700); the ones that exist already are left as they are.
  virtual std::expected<void, FileError> make_private_folders(const std::string& folder) = 0;
  // Makes the renames inside `folder` durable. Some file systems refuse
  // this (EINVAL, ENOTSUP, EOPNOTSUPP): that is no error, since there is
  // nothing more that could be done.
  virtual std::expected<void, FileError> sync_folder(const std::string& folder) = 0;
  // The entries of `folder` in the order the system gives them, without "." and "..".
  virtual std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::string& folder) = 0;
  // The absolute path without links, "." or ".."; none when it can't be resolved.
  virtual std::optional<std::string> canonical_path(const std::string& path) = 0;
  // What the symbolic link at `path` points to, as written in the link;
  // none when `path` is no link.
  virtual std::optional<std::string> read_link(const std::string& path) = 0;
  // Size and last change of the file at `path`; none when there is nothing
  // there (or it can't be looked at).
  virtual std::optional<FileInfo> file_info(const std::string& path) = 0;
  // Takes the lock on the file at `path`, waiting up to `request.wait`.
  // Locks are taken per call: a second call waits for the first lock's
  // release, also from the same process. A lock file that this user may
  // not write is opened for reading, which locks as well; a link at `path`
  // is refused (ELOOP). ENOLCK or EOPNOTSUPP: this file system has no locks.
  virtual std::expected<std::unique_ptr<FileLock>, FileError> lock(const std::string& path,
                                                                     const LockRequest& request) = 0;
};

struct SyncCalls;

// The open(2) that the file system calls: (path, flags, mode) → descriptor,
// or -1 with errno set.
using OpenCall = int (*)(const char* path, int flags, unsigned mode);

// The operating system's file system.
std::shared_ptr<FileSystem> system_file_system();
// The same, syncing with `calls` instead of the platform's own, so that
// tests run the branches of other platforms' syncs here too; and opening
// with `open` (none: the system's), so that they can fail an open as a
// read-only file system or another user's file does, also when run as root.
std::shared_ptr<FileSystem> system_file_system(const SyncCalls& calls, OpenCall open = nullptr);

enum class Durability { Cached, OnDisk };

// Creates or truncates `path` (or, with WriteMode::CreateNew, creates it
// anew) and writes `bytes`; with OnDisk the bytes are synced before the file
// is closed, so a rename that follows never exposes a half-written file.
std::expected<void, FileError> write_file(FileSystem& files, const std::string& path,
                                            std::string_view bytes,
                                            Durability durability = Durability::Cached,
                                            WriteMode mode = WriteMode::Truncate);

// Appends `bytes` to an existing file; a missing file is an error, not created.
std::expected<void, FileError> append_to_existing_file(FileSystem& files, const std::string& path,
                                                         std::string_view bytes);

}  // namespace tallyhaven
