#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_system.h"
#include "base/text.h"

namespace tallyhaven {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

class DescriptorConsole final : public Console {
 public:
  explicit DescriptorConsole(StandardStreams closed) : closed_(closed) {}

  void out(std::string_view text) override {
    // A closed standard output loses every line as surely as a full disk.
    int err = closed_.out ? EBADF : write_all(STDOUT_FILENO, printable_text(text));
    if (err != 0) note_failure(err);
  }
  void err(std::string_view text) override {
    if (closed_.err || write_all(STDERR_FILENO, printable_text(text)) != 0) failed_ = true;
  }
  bool failed() const override { return failed_; }

 private:
  // Unbuffered, so nothing waits in a buffer when the process ends or is
  // killed. Returns 0, or the errno of the failed write.
  static int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Said once: a closed pipe or a full disk would fail every later line too.
  void note_failure(int err) {
    if (!failed_ && !closed_.err) {
      (void)write_all(STDERR_FILENO, "error: standard output: " + os_error_text(err) + "\n");
    }
    failed_ = true;
  }

  StandardStreams closed_;
  bool failed_ = false;
};

}  // namespace

StandardStreams open_closed_standard_streams() {
  StandardStreams closed;
  bool* flags[3] = {&closed.in, &closed.out, &closed.err};
  // In order, so that each open takes the lowest free descriptor: the one
  // just found closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    *flags[fd] = true;
    int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      (void)::dup2(null_fd, fd);
      (void)::close(null_fd);
    }
  }
  return closed;
}

std::shared_ptr<Console> system_console(StandardStreams closed) {
  return std::make_shared<DescriptorConsole>(closed);
}

}  // namespace tallyhaven
