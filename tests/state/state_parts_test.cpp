// A state file is read a part at a time: whatever the parts, the reader
// says what it says of the whole text, and a read that fails anywhere
// counts before anything the text holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "state/state.h"

namespace tallyhaven {
namespace {

// The text in parts of `part` bytes; with `fail_at`, the read that would
// pass that offset fails instead.
class PartsFile final : public ReadableFile {
 public:
  PartsFile(std::string text, std::size_t part, std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), part_(part), fail_at_(fail_at) {}
  std::expected<std::size_t, FileError> read(char* into, std::size_t room) override {
    const std::size_t n = std::min({room, part_, text_.size() - at_});
    if (fail_at_ != std::string::npos && at_ + n >= fail_at_) return std::unexpected(FileError("Input/output error", EIO));
    text_.copy(into, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t part_;
  std::size_t fail_at_;
  std::size_t at_ = 0;
};

std::string large_state_text() {
  State state;
  for (int i = 0; i < 3000; ++i) state.pushed_files["/r/file-" + std::to_string(i) + ".csv"] = std::string(64, 'e');
  state.apple_sales["2024-01-01"] = "no_data";
  state.apple_reviews["1"] = {"r1", "r2"};
  return state_text(state);
}

std::vector<std::string> texts() {
  return {
      large_state_text(),
      large_state_text() + "x",                                   // a syntax error in the last part
      "{x" + std::string(70000, ' ') + std::string("\0", 1),      // a NUL some parts after a syntax error
      "{x" + std::string(70000, ' ') + std::string(300, '['),     // nesting too deep, some parts after one
      "\xEF\xBB\xBF{\"apple_sales\":{\"2024-01-01\":\"no_data\"}}",  // the byte order mark split
      R"({"apple_sales":{"d":"a","d":"b"}})",
      R"({"pushed_files":{"/a\u00e9":"x"}})",
      "",
  };
}

TEST(StateParts, ReadsTheSameInPartsOfAnySize) {
  for (const std::string& text : texts()) {
    const auto whole = parse_state_text(text);
    for (std::size_t part : {1u, 2u, 3u, 7u, 4096u, 40000u}) {
      PartsFile file(text, part);
      auto read = read_state_text(file);
      ASSERT_TRUE(read) << read.error();
      const std::string label = text.substr(0, 40) + " in parts of " + std::to_string(part);
      ASSERT_EQ(read->has_value(), whole.has_value()) << label;
      if (whole) {
        EXPECT_EQ(**read, *whole) << label;
      } else {
        EXPECT_EQ(read->error(), whole.error()) << label;
      }
    }
  }
  EXPECT_EQ(parse_state_text(large_state_text()).value().pushed_files.size(), 3000u);
}

TEST(StateParts, AFailedReadCountsBeforeWhatTheTextHolds) {
  for (const std::string& text : texts()) {
    for (std::size_t fail_at : {std::size_t{0}, text.size() / 2, text.size()}) {
      PartsFile file(text, 1000, fail_at);
      auto read = read_state_text(file);
      ASSERT_FALSE(read) << text.substr(0, 40) << " failing at " << fail_at;
      EXPECT_EQ(read.error(), "Input/output error");
      EXPECT_EQ(read.error().code(), EIO);
    }
  }
}

}  // namespace
}  // namespace tallyhaven
