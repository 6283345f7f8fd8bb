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

// The process's own standard output and standard error (descriptors 1 and 2).
std::shared_ptr<Console> system_console();

}  // namespace tallyhaven
