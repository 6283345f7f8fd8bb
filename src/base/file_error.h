#pragma once
// Why a file operation failed: the text that is shown, and beside it the
// errno that callers decide on, so that no decision compares texts, which
// differ between platforms and C libraries.

#include <string>
#include <utility>

namespace tallyhaven {

// It is the text itself (a std::string), so callers that only show it put
// their context in front as with any text. code() is the errno, 0 for a
// failure that none names ("not a regular file", "larger than … bytes").
class FileError : public std::string {
 public:
  FileError() = default;
  FileError(std::string text, int code = 0) : std::string(std::move(text)), code_(code) {}
  FileError(const char* text) : std::string(text) {}

  int code() const { return code_; }

 private:
  int code_ = 0;
};

// The failure that errno value `code` names, with the system's text.
FileError os_error(int code);

// The text of errno value `err`, e.g. "No such file or directory".
std::string os_error_text(int err);

}  // namespace tallyhaven
