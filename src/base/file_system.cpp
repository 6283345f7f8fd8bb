/*
 * Implements the FileSystem interface on POSIX calls and reports a failure as text, with its errno
 * where one is known. A successful open hands its descriptor to a small object that closes it when
 * destroyed. Both ways of reading start in open_regular(), which refuses what is not a regular
 * file or is too large, and check the size cap again while reading, since a file can grow. The two
 * helpers at the end use only the interface, so they work with any implementation of it.
 */
#include "base/file_system.h"

#include "base/disk_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace tallyhaven {

// strerror may reuse its buffer on a later call, so the text is copied into a string at once.
std::string os_error_text(int err) { return std::strerror(err); }

FileError os_error(int code) { return FileError(os_error_text(code), code); }

namespace {

// Owns its descriptor; fd_ is -1 once close() has run, which keeps the destructor from closing the
// number a second time.
class FdFile final : public WritableFile {
 public:
  FdFile(int fd, const SyncCalls& sync_calls) : fd_(fd), sync_calls_(sync_calls) {}
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;
  ~FdFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // write may take only part of the bytes: of 10000 it may accept 4096, and the next call then
  // offers the other 5904. A failure midway leaves the part already written in the file.
  std::expected<void, FileError> append(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::expected<void, FileError> sync() override {
    return sync_to_disk(fd_, SyncScope::Everything, sync_calls_);
  }

  std::expected<void, FileError> sync_data() override {
    return sync_to_disk(fd_, SyncScope::DataAndSize, sync_calls_);
  }

  std::expected<std::uint64_t, FileError> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(os_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Reads at a given place without moving the file position. The result is shorter when the file
  // ends first: 100 bytes asked at offset 950 of a 1000-byte file give 50. It needs a descriptor
  // open for reading too, which among the write modes only AppendOrCreate provides.
  std::expected<std::string, FileError> read_at(std::uint64_t offset, std::size_t count) override {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
      ssize_t n = ::pread(fd_, out.data() + filled, count - filled, static_cast<off_t>(offset + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error(errno));
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
  }

  // In the append modes the next append lands at the new end, because O_APPEND finds the end anew
  // at each write.
  std::expected<void, FileError> truncate(std::uint64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::expected<void, FileError> close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the call, so that even a failed close is not repeated: the number may be free
    // by then and already belong to a file another thread opened.
    fd_ = -1;
    // Some file systems, NFS among them, report a failed write only here, so the result counts.
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
  }

 private:
  int fd_;
  SyncCalls sync_calls_;
};

class FdLock final : public FileLock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  FdLock(const FdLock&) = delete;
  FdLock& operator=(const FdLock&) = delete;
  // Closing the only descriptor of the open file releases the lock.
  ~FdLock() override { ::close(fd_); }

 private:
  int fd_;
};

// The inode change time, which also moves when permissions change and, unlike the modification
// time, cannot be set by a program at will. 5 s and 20 ns give 5000000020; the widening comes
// before the multiplication so that a narrow time_t cannot overflow.
std::int64_t changed_ns(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& t = st.st_ctimespec;
#else
  const struct timespec& t = st.st_ctim;
#endif
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The system's open takes a variable argument list; this gives it the fixed parameters of an
// OpenCall.
int system_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }

// Has no destructor: whoever receives it must close `fd` or pass it to an object that does.
struct OpenedRegular {
  int fd;
  struct stat st;
};

std::string too_large_text(std::size_t cap) { return "larger than " + std::to_string(cap) + " bytes"; }

// The regular file at `path` open for reading, no larger than `cap` now.
std::expected<OpenedRegular, FileError> open_regular(OpenCall open, const std::string& path, std::size_t cap) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answers hold for the very file that will
  // be read even if the name is given to another one meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Kept first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  // Opening a folder or a device for reading can succeed, so the type has to be checked
  // afterwards.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return std::unexpected(too_large_text(cap));
  }
  return OpenedRegular{fd, st};
}

class FdReader final : public ReadableFile {
 public:
  FdReader(int fd, std::size_t cap) : fd_(fd), cap_(cap) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  // Returns 0 at the end of the file. With a cap of 100, reads of 60 and 40 bytes pass, but 60 and
  // then 50 make 110 and fail; the bytes of that last read are in `into` already, and the caller
  // must not use them.
  std::expected<std::size_t, FileError> read(char* into, std::size_t room) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into, room);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
      }
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > cap_) return std::unexpected(too_large_text(cap_));
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::size_t cap_;
  std::uint64_t total_ = 0;
};

// Its two members do not change after construction. File opens go through open_, so a caller can
// put its own call in place of the system's.
class SystemFileSystem final : public FileSystem {
 public:
  SystemFileSystem(const SyncCalls& sync_calls, OpenCall open)
      : sync_calls_(sync_calls), open_(open != nullptr ? open : system_open) {}
  std::expected<std::string, FileError> read_file(const std::string& path, std::size_t cap) override;
  std::expected<std::unique_ptr<ReadableFile>, FileError> open_for_reading(const std::string& path,
                                                                             std::size_t cap) override {
    auto opened = open_regular(open_, path, cap);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<FdReader>(opened->fd, cap);
  }
  std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(const std::string& path,
                                                                             WriteMode mode) override;
  std::expected<void, FileError> rename(const std::string& from, const std::string& to) override {
    // Replaces an existing target in one step, so other processes see either the old file or the
    // new one. It fails between two file systems, and the new name is sure to survive a power cut
    // only after sync_folder().
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
  }
  std::expected<void, FileError> remove(const std::string& path) override {
    // A file that is already gone counts as removed, so removing twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return {};
  }
  std::expected<void, FileError> make_folders(const std::string& folder) override;
  std::expected<void, FileError> make_private_folders(const std::string& folder) override;
  std::expected<void, FileError> sync_folder(const std::string& folder) override {
    // Syncing a folder makes the names in it durable, which syncing a file does not promise for
    // its own name. O_DIRECTORY makes the open fail for anything but a folder.
    int fd = open_(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    auto synced = sync_to_disk(fd, SyncScope::Everything, sync_calls_);
    ::close(fd);
    // Some file systems cannot sync a folder at all; nothing more can be done there.
    if (synced) return {};
    if (const int code = synced.error().code(); code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP) {
      return {};
    }
    return synced;
  }
  std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::string& folder) override;
  std::optional<std::string> canonical_path(const std::string& path) override {
    // Given no buffer, realpath allocates one, which must go back through free. It fails, and the
    // result is empty, when some part of the path does not exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
  }
  std::optional<std::string> read_link(const std::string& path) override {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so, and a full buffer looks the same as a cut
    // one, so it counts as a failure. A path that is not a link also gives nothing.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
  }
  std::optional<FileInfo> file_info(const std::string& path) override {
    struct stat st {};
    // Follows links: the answer describes the target, and a link that leads nowhere gives nothing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime),
                    static_cast<std::uint64_t>(st.st_ino), changed_ns(st),
                    static_cast<std::uint32_t>(st.st_mode & 0777)};
  }
  std::expected<std::unique_ptr<FileLock>, FileError> lock(const std::string& path,
                                                             const LockRequest& request) override;

 private:
  SyncCalls sync_calls_;
  OpenCall open_;
};

// The descriptor, or the errno of the failure.
std::expected<int, int> open_lock_file(OpenCall open, const std::string& path, bool create) {
  // O_NOFOLLOW refuses a lock path that is itself a link, so that no file elsewhere is created or
  // locked through it.
  const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  int fd = open(path.c_str(), O_RDWR | flags | (create ? O_CREAT : 0), 0666);
  if (fd >= 0) return fd;
  const int first = errno;
  // flock needs no write access: a lock file made by another user (or left
  // read-only) still locks.
  if (first == EACCES || first == EROFS) {
    // Without O_CREAT this time: a read-only open is of use only for a lock file that exists.
    fd = open(path.c_str(), O_RDONLY | flags, 0);
    if (fd >= 0) return fd;
    // A lock file that is not there could not be made: the first failure
    // says why ("Read-only file system", "Permission denied").
    if (errno != ENOENT) return std::unexpected(errno);
  }
  return std::unexpected(first);
}

// flock, not fcntl: its lock belongs to the open file, so two threads or two
// runs in one process exclude each other too, and no other descriptor of the
// same file that the process happens to close can drop it.
std::expected<std::unique_ptr<FileLock>, FileError> SystemFileSystem::lock(const std::string& path,
                                                                             const LockRequest& request) {
  auto opened = open_lock_file(open_, path, request.create);
  if (!opened) return std::unexpected(os_error(opened.error()));
  const int fd = *opened;
  const int operation = request.kind == LockKind::Shared ? LOCK_SH : LOCK_EX;
  // Measured on the steady clock, so that setting the system time neither shortens nor stretches
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + request.wait;
  // flock has no time limit of its own, so it is tried without blocking every 10 ms. A wait of 25
  // ms tries at about 0, 10, 20 and 30 ms and then gives up with EWOULDBLOCK; a wait of 0 tries
  // once.
  while (::flock(fd, operation | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
      ::usleep(10'000);
      continue;
    }
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  // From here the lock lasts as long as the returned object.
  return std::make_unique<FdLock>(fd);
}

std::expected<std::string, FileError> SystemFileSystem::read_file(const std::string& path,
                                                                   std::size_t cap) {
  auto opened = open_regular(open_, path, cap);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->fd;
  const struct stat& st = opened->st;
  const std::string too_large = too_large_text(cap);
  // The size the file has now, then whatever it grew by since, up to the
  // cap plus one byte, which tells that it is over.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  char more[4096];
  for (;;) {
    // A file of 10 bytes that grows to 12 fills `out` with the first read, and the other 2 bytes
    // arrive through `more`. A file that reports size 0 but has content, as under /proc, is read
    // through `more` alone.
    const bool in_place = filled < out.size();
    char* into = in_place ? out.data() + filled : more;
    const std::size_t room = in_place ? out.size() - filled : sizeof more;
    ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    if (!in_place) out.append(more, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
    // Ends the reading of a file that grows without end; at most one buffer beyond the cap is
    // held.
    if (filled > cap) break;
  }
  ::close(fd);
  if (filled > cap) return std::unexpected(too_large);
  // Cuts the zero bytes left over when the file shrank after its size was taken: 10 expected and 6
  // read leave 6.
  out.resize(filled);
  return out;
}

// Truncate empties an existing file at the open, before anything is written. AppendExisting fails
// when the file is missing, and the three Create modes fail with EEXIST when the name is taken,
// even by a link that leads nowhere. AppendOrCreate opens for reading too, which read_at() needs.
std::expected<std::unique_ptr<WritableFile>, FileError> SystemFileSystem::open_for_writing(
    const std::string& path, WriteMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case WriteMode::Truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case WriteMode::AppendExisting: flags |= O_WRONLY | O_APPEND; break;
    case WriteMode::AppendOrCreate: flags |= O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW; break;
    case WriteMode::CreateNew:
    case WriteMode::CreatePrivate:
    case WriteMode::CreateReadable: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // Matters only when the open makes the file, and the umask still takes bits away: 0666 under a
  // umask of 022 becomes 0644.
  const unsigned permissions = mode == WriteMode::CreatePrivate ? 0600 : mode == WriteMode::CreateReadable ? 0644 : 0666;
  int fd = open_(path.c_str(), flags, permissions);
  if (fd < 0) return std::unexpected(os_error(errno));
  // The umask would take bits away; the file is ours alone, just made.
  if (mode == WriteMode::CreateReadable && ::fchmod(fd, 0644) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  return std::make_unique<FdFile>(fd, sync_calls_);
}

std::expected<void, FileError> SystemFileSystem::make_folders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Makes sure that what stands at the path is a folder. The second look at `ec` keeps the error
  // of the check itself, if it had one, from being replaced by "not a directory".
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return std::unexpected(FileError(ec.message(), ec.value()));
  return {};
}

std::expected<void, FileError> SystemFileSystem::make_private_folders(const std::string& folder) {
  // Parents first, each made 0700 when missing: create_directories would
  // give them the umask's mode instead.
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(folder)) {
    // For "/a/b" this grows through "/", "/a" and "/a/b". Folders that exist already keep their
    // permissions.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    // An existing folder answers EEXIST here, but EISDIR on macOS and the
    // BSDs for "/"; any answer is fine for a folder that is there.
    const int err = errno;
    struct stat st {};
    // EEXIST passes even when a plain file has the name: a further part then fails in its own
    // mkdir, and for the last part the check after the loop tells.
    if (err != EEXIST && !(::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      return std::unexpected(os_error(err));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(ec ? ec.message() : os_error_text(ENOTDIR));
  }
  return {};
}

std::expected<std::vector<FolderEntry>, FileError> SystemFileSystem::list_folder(
    const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(os_error(errno));
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because the stat calls below may leave a value in it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    bool is_link = entry->d_type == DT_LNK;
    // The entry's type says that it is a link but not what it leads to, and some file systems give
    // no type at all; only these cases cost extra calls.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string full = folder + "/" + name;
      // Follows the link, so a link to a folder counts as a folder and a broken one does not.
      is_folder = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (entry->d_type == DT_UNKNOWN) is_link = ::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    // Entries stay in the order the system returns them, which is not sorted.
    entries.push_back({std::move(name), is_folder, is_link});
  }
  // Taken before closedir, which may change errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(os_error(err));
  return entries;
}

}  // namespace

std::shared_ptr<FileSystem> system_file_system() { return system_file_system(platform_sync_calls()); }

std::shared_ptr<FileSystem> system_file_system(const SyncCalls& calls, OpenCall open) {
  return std::make_shared<SystemFileSystem>(calls, open);
}

// The file is closed on every path after the open, and the first failure is the one returned. A
// failed write leaves what was written so far at `path`. OnDisk syncs the file but not its folder,
// so a new name needs sync_folder() as well.
std::expected<void, FileError> write_file(FileSystem& files, const std::string& path,
                                            std::string_view bytes, Durability durability,
                                            WriteMode mode) {
  auto file = files.open_for_writing(path, mode);
  if (!file) return std::unexpected(file.error());
  auto written = (*file)->append(bytes);
  if (written && durability == Durability::OnDisk) written = (*file)->sync();
  auto closed = (*file)->close();
  if (!written) return written;
  return closed;
}

// Does not sync: success means the system has taken the bytes, not that they would survive a power
// cut.
std::expected<void, FileError> append_to_existing_file(FileSystem& files, const std::string& path,
                                                         std::string_view bytes) {
  auto file = files.open_for_writing(path, WriteMode::AppendExisting);
  if (!file) return std::unexpected(file.error());
  auto written = (*file)->append(bytes);
  auto closed = (*file)->close();
  if (!written) return written;
  return closed;
}

}  // namespace tallyhaven
