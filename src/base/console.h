#pragma once
// Standard output and standard error as the program writes them: whole
// lines, each one out of the process before the next step, so a log that
// merges both streams keeps their order and a run stopped at any moment has
// shown everything it did.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tallyhaven {

// Where a long phase (a back-fill, a bucket, a folder) stands.
struct ProgressStep {
  std::string_view phase;  // e.g. "Apple sales"
  std::size_t done = 0;    // items finished
  std::size_t total = 0;
  std::string_view item;  // the one being worked on, as text from outside
};

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` (one or more whole lines) to standard output: results
  // and summary lines.
  virtual void out(std::string_view text) = 0;
  // Writes `text` to standard error.
  virtual void err(std::string_view text) = 0;
  // True once a write to either stream failed (a closed pipe, a full disk).
  virtual bool failed() const = 0;

  // A line about one item of the work (a day, a file, a skipped name) on
  // standard output; --quiet leaves it out.
  virtual void item(std::string_view text) { out(text); }
  // A result line on standard output that tells of a failure (a check that
  // failed), which --quiet keeps as it keeps the error lines. A wrapper
  // that filters out() filters it too unless it overrides this.
  virtual void problem(std::string_view text) { out(text); }
  // A line about one request or one retry wait on standard error; only
  // --verbose writes it.
  virtual void detail(std::string_view) {}
  // The one progress line of a long phase, updated in place where standard
  // error is a terminal and never written anywhere else; every other line
  // clears it first.
  virtual void progress(const ProgressStep&) {}
  // Clears the progress line for good: the phase is over.
  virtual void end_progress() {}
};

// What --quiet and --verbose choose.
enum class Verbosity { Quiet, Normal, Verbose };

// `inner` with `verbosity` applied: Quiet writes only errors, warnings and
// problem lines (nothing at all on success), Verbose also writes the detail
// lines to standard error.
std::shared_ptr<Console> console_with(std::shared_ptr<Console> inner, Verbosity verbosity);

// The progress line of a phase for as long as the object lives.
class PhaseProgress {
 public:
  PhaseProgress(Console& console, std::string phase, std::size_t total)
      : console_(console), phase_(std::move(phase)), total_(total) {}
  ~PhaseProgress() { console_.end_progress(); }
  PhaseProgress(const PhaseProgress&) = delete;
  PhaseProgress& operator=(const PhaseProgress&) = delete;

  // `done` items are finished and `item` is next.
  void at(std::size_t done, std::string_view item) {
    console_.progress(ProgressStep{phase_, done, total_, item});
  }

 private:
  Console& console_;
  std::string phase_;
  std::size_t total_;
};

// Turns progress steps into the text of the line: "{phase} {done}/{total}
// · {item}", and " · about {time} left" once the phase has run long enough
// to tell. Redraws are spaced out, so a phase of many quick items costs the
// terminal little.
class ProgressLine {
 public:
  explicit ProgressLine(std::function<std::int64_t()> monotonic_ms) : now_(std::move(monotonic_ms)) {}

  // The text to draw for `step`, or empty when the line drawn last is
  // recent enough to stay.
  std::string text_for(const ProgressStep& step);
  // The next step starts a new phase.
  void reset() { phase_.clear(); }

 private:
  std::function<std::int64_t()> now_;
  std::string phase_;
  std::int64_t started_ms_ = 0;
  std::int64_t drawn_ms_ = 0;
};

// "4 s", "3 min", "2 h 5 min": a time left, rounded up.
std::string time_left_text(std::int64_t ms);

// Which of the standard descriptors 0, 1 and 2 were closed when the process
// started.
struct StandardStreams {
  bool in = false;
  bool out = false;
  bool err = false;
};

// Opens /dev/null on each of the descriptors 0-2 that is closed, so that no
// file or socket the program opens later takes its number and receives the
// console's lines. Call it first thing, before anything is opened.
StandardStreams open_closed_standard_streams();

// The process's own standard output and standard error (descriptors 1 and
// 2). A stream that was closed at start (`closed`) fails every write: a run
// whose output went nowhere did not succeed. The progress line is drawn
// only when standard error is a terminal.
std::shared_ptr<Console> system_console(StandardStreams closed = {});

}  // namespace tallyhaven
