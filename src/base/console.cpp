#include "base/console.h"

#include <unistd.h>

#include <cerrno>

namespace tallyhaven {
namespace {

class DescriptorConsole final : public Console {
 public:
  void out(std::string_view text) override { write_all(STDOUT_FILENO, text); }
  void err(std::string_view text) override { write_all(STDERR_FILENO, text); }
  bool failed() const override { return failed_; }

 private:
  // Unbuffered, so nothing waits in a buffer when the process ends or is killed.
  void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool failed_ = false;
};

}  // namespace

std::shared_ptr<Console> system_console() { return std::make_shared<DescriptorConsole>(); }

}  // namespace tallyhaven
