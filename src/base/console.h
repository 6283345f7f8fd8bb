#pragma once
// Standard output and standard error as the program writes them: whole
// lines, each one out of the process before the next step, so a log that
// merges both streams keeps their order and a run stopped at any moment has
// shown everything it did.

#include <memory>
#include <string_view>

namespace tallyhaven {

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` (one or more whole lines) to standard output.
  virtual void out(std::string_view text) = 0;
  // Writes `text` to standard error.
  virtual void err(std::string_view text) = 0;
  // True once a write to either stream failed (a closed pipe, a full disk).
  virtual bool failed() const = 0;
};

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
// whose output went nowhere did not succeed.
std::shared_ptr<Console> system_console(StandardStreams closed = {});

}  // namespace tallyhaven
