#include "base/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/clock.h"
#include "base/file_system.h"
#include "base/text.h"

namespace tallyhaven {
namespace {

// Often enough to look alive, seldom enough that a folder of thousands of
// unchanged files is not slowed down by its terminal.
constexpr std::int64_t kRedrawEveryMs = 100;
// Before that, one slow first item would make a wild guess.
constexpr std::int64_t kEstimateAfterMs = 2000;
constexpr std::size_t kDefaultColumns = 80;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Unbuffered, so nothing waits in a buffer when the process ends or is
// killed. Returns 0, or the errno of the failed write.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

class DescriptorConsole final : public Console {
 public:
  explicit DescriptorConsole(StandardStreams closed)
      : closed_(closed),
        terminal_(!closed.err && ::isatty(STDERR_FILENO) == 1),
        line_(monotonic_millis_now) {}

  void out(std::string_view text) override {
    lift_progress();
    // A closed standard output loses every line as surely as a full disk.
    int err = closed_.out ? EBADF : write_all(STDOUT_FILENO, printable_text(text));
    if (err != 0) note_failure(err);
    redraw_progress();
  }
  void err(std::string_view text) override {
    lift_progress();
    if (closed_.err || write_all(STDERR_FILENO, printable_text(text)) != 0) failed_ = true;
    redraw_progress();
  }
  bool failed() const override { return failed_; }

  void progress(const ProgressStep& step) override {
    if (!terminal_) return;
    std::string text = line_.text_for(step);
    if (text.empty()) return;
    text = fit_to_columns(text, terminal_columns(STDERR_FILENO) - 1);
    const std::size_t width = display_columns(text);
    // Over the old line, blanking what the new one does not cover.
    std::string draw = "\r" + text;
    if (width < drawn_width_) draw += std::string(drawn_width_ - width, ' ') + "\r" + text;
    (void)write_all(STDERR_FILENO, draw);
    shown_ = std::move(text);
    drawn_width_ = width;
  }
  void end_progress() override {
    lift_progress();
    shown_.clear();
    line_.reset();
  }

 private:
  // Leaves the cursor at the start of an empty line, so that the next line
  // starts clean on a terminal that shows both streams.
  void lift_progress() {
    if (drawn_width_ == 0) return;
    (void)write_all(STDERR_FILENO, "\r" + std::string(drawn_width_, ' ') + "\r");
    drawn_width_ = 0;
  }
  void redraw_progress() {
    if (shown_.empty()) return;
    (void)write_all(STDERR_FILENO, shown_);
    drawn_width_ = display_columns(shown_);
  }

  // Said once: a closed pipe or a full disk would fail every later line too.
  void note_failure(int err) {
    if (!failed_ && !closed_.err) {
      (void)write_all(STDERR_FILENO, "error: standard output: " + os_error_text(err) + "\n");
    }
    failed_ = true;
  }

  StandardStreams closed_;
  bool terminal_;
  ProgressLine line_;
  std::string shown_;           // the progress line of the phase, as drawn
  std::size_t drawn_width_ = 0;  // its width on screen; 0 while it is lifted
  bool failed_ = false;
};

class LeveledConsole final : public Console {
 public:
  LeveledConsole(std::shared_ptr<Console> inner, Verbosity verbosity)
      : inner_(std::move(inner)), verbosity_(verbosity) {}

  void out(std::string_view text) override {
    if (shows_results()) inner_->out(text);
  }
  void err(std::string_view text) override { inner_->err(text); }
  bool failed() const override { return inner_->failed(); }
  void item(std::string_view text) override {
    if (shows_results()) inner_->item(text);
  }
  void problem(std::string_view text) override { inner_->problem(text); }
  void detail(std::string_view text) override {
    if (verbosity_ == Verbosity::Verbose) inner_->err(text);
  }
  void progress(const ProgressStep& step) override {
    if (shows_results()) inner_->progress(step);
  }
  void end_progress() override { inner_->end_progress(); }

 private:
  // --quiet is for cron, which mails every line: a run that went well
  // says nothing, one that did not says only what went wrong.
  bool shows_results() const { return verbosity_ != Verbosity::Quiet; }

  std::shared_ptr<Console> inner_;
  Verbosity verbosity_;
};

}  // namespace

std::shared_ptr<Console> console_with(std::shared_ptr<Console> inner, Verbosity verbosity) {
  return std::make_shared<LeveledConsole>(std::move(inner), verbosity);
}

std::string ProgressLine::text_for(const ProgressStep& step) {
  const std::int64_t now = now_();
  if (step.phase != phase_) {
    phase_ = step.phase;
    started_ms_ = now;
  } else if (now - drawn_ms_ < kRedrawEveryMs) {
    return {};
  }
  drawn_ms_ = now;
  const std::string dot = " \u00B7 ";
  std::string text = phase_ + " " + std::to_string(step.done) + "/" + std::to_string(step.total);
  if (!step.item.empty()) text += dot + printable_line(step.item);
  const std::int64_t elapsed = now - started_ms_;
  if (step.done > 0 && step.done < step.total && elapsed >= kEstimateAfterMs) {
    const double per_item = static_cast<double>(elapsed) / static_cast<double>(step.done);
    const double left = per_item * static_cast<double>(step.total - step.done);
    text += dot + "about " + time_left_text(static_cast<std::int64_t>(left)) + " left";
  }
  return text;
}

std::string time_left_text(std::int64_t ms) {
  const std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::int64_t rest = minutes % 60;
  return std::to_string(minutes / 60) + " h" + (rest == 0 ? "" : " " + std::to_string(rest) + " min");
}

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
