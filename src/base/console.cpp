#include "base/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_system.h"
#include "base/text.h"

namespace tallyhaven {
namespace {

class DescriptorConsole final : public Console {
 public:
  void out(std::string_view text) override {
    if (int err = write_all(STDOUT_FILENO, printable_text(text)); err != 0) note_failure(err);
  }
  void err(std::string_view text) override {
    if (write_all(STDERR_FILENO, printable_text(text)) != 0) failed_ = true;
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
    if (!failed_) {
      (void)write_all(STDERR_FILENO, "error: standard output: " + os_error_text(err) + "\n");
    }
    failed_ = true;
  }

  bool failed_ = false;
};

}  // namespace

std::shared_ptr<Console> system_console() { return std::make_shared<DescriptorConsole>(); }

}  // namespace tallyhaven
