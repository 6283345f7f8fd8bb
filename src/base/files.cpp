/*
 * Reads and writes whole files straight through POSIX calls and turns the errno of a failed call
 * into text. The writers differ only in how they open the file and whether they sync: each passes
 * the result of its open, good or failed, to write_and_close, which owns the descriptor from then
 * on.
 */
#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyhaven {

std::string os_error_text(int err) { return std::strerror(err); }

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  // Opening a folder read-only succeeds, so it is turned away here before the first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error_text(EISDIR));
  }
  std::string out;
  // The size is only a hint: the loop reads until end of file, so a file that grows or reports
  // size 0 is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

enum class Flush { Cache, Disk };

// Writes all of `bytes` to `fd` and closes it; with Flush::Disk the bytes
// reach the disk (fsync) before the file is closed.
std::expected<void, std::string> write_and_close(int fd, std::string_view bytes, Flush flush) {
  // The callers open the file in the argument itself, so errno still belongs to that open.
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size() && err == 0) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // After a short write the loop sends the rest: with 4 of 10 bytes written, the next call
    // starts at byte 4 with 6 left. EINTR leaves err at 0, so the same bytes are tried again.
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (err == 0 && flush == Flush::Disk && ::fsync(fd) != 0) err = errno;
  // Closes after a failure too, so the descriptor does not leak; an earlier error wins over the
  // one from close.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(os_error_text(err));
  return {};
}

int create_or_truncate(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes) {
  return write_and_close(create_or_truncate(path), bytes, Flush::Cache);
}

std::expected<void, std::string> write_whole_file_durably(const std::string& path,
                                                          std::string_view bytes) {
  return write_and_close(create_or_truncate(path), bytes, Flush::Disk);
}

std::expected<void, std::string> append_to_existing_file(const std::string& path,
                                                         std::string_view bytes) {
  return write_and_close(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), bytes, Flush::Cache);
}

}  // namespace tallyhaven
