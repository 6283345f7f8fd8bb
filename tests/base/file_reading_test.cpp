// Reading a file a part at a time refuses what reading it whole refuses,
// and also content that grew past the cap while it was read.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/file_system.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

// The whole content read in parts of at most `part` bytes, or the error.
std::expected<std::string, FileError> read_in_parts(const std::string& path, std::size_t cap, std::size_t part) {
  auto file = system_file_system()->open_for_reading(path, cap);
  if (!file) return std::unexpected(file.error());
  std::string out;
  std::string buffer(part, '\0');
  for (;;) {
    auto got = (*file)->read(buffer.data(), buffer.size());
    // An error in a later part drops what was already read, so the caller gets the whole content
    // or the error, as from read_file.
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    // Only the first *got bytes are new. If each read fills a 333-byte buffer, 10000 bytes take 30
    // full reads and one of 10, which leaves 323 stale bytes behind it.
    out.append(buffer, 0, *got);
  }
}

TEST(FileReading, InPartsRefusesWhatAWholeReadRefuses) {
  testing::TempDir dir;
  const std::string text(10000, 'q');
  const std::string path = dir.write("f.json", text);
  const std::string fifo = (dir.path() / "fifo").string();
  // Nothing ever opens this FIFO for writing, so an open that waited for a writer would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::size_t cap;
  };
  // The cap is inclusive: 10000 bytes pass a cap of 10000 and fail one of 9999.
  const Case cases[] = {
      {path, 10000}, {path, 9999}, {dir.path().string(), 10000}, {fifo, 10000}, {path + ".absent", 10000},
  };
  for (const Case& c : cases) {
    auto whole = system_file_system()->read_file(c.path, c.cap);
    // One byte at a time, several parts, and a buffer larger than the file.
    for (std::size_t part : {1u, 4096u, 65536u}) {
      auto parts = read_in_parts(c.path, c.cap, part);
      ASSERT_EQ(parts.has_value(), whole.has_value()) << c.path << " " << c.cap;
      if (whole) {
        EXPECT_EQ(*parts, *whole);
      } else {
        EXPECT_EQ(parts.error(), whole.error()) << c.path;
        EXPECT_EQ(parts.error().code(), whole.error().code()) << c.path;
      }
    }
  }
  EXPECT_EQ(read_in_parts(path, 10000, 333).value(), text);
  EXPECT_EQ(read_in_parts(path, 9999, 333).error(), "larger than 9999 bytes");
  EXPECT_EQ(read_in_parts(dir.path().string(), 10000, 333).error(), "not a regular file");
}

TEST(FileReading, InPartsStopsAtTheCapWhenTheFileGrows) {
  testing::TempDir dir;
  const std::string path = dir.write("f.json", std::string(100, 'a'));
  auto file = system_file_system()->open_for_reading(path, 150);
  ASSERT_TRUE(file) << file.error();
  // The temporary stream is destroyed at the end of this statement, which flushes it, so the file
  // has its 200 bytes before the first read.
  std::ofstream(path, std::ios::app) << std::string(100, 'b');
  std::string buffer(64, '\0');
  std::size_t total = 0;
  for (;;) {
    auto got = (*file)->read(buffer.data(), buffer.size());
    if (!got) {
      EXPECT_EQ(got.error(), "larger than 150 bytes");
      // More than the original 100 bytes came through first, so the refusal comes from counting
      // what was read, not from the size at opening.
      EXPECT_GT(total, 100u);
      return;
    }
    // This also ends the loop: a reader that answered 0 at the cap would otherwise keep it running
    // forever.
    ASSERT_NE(*got, 0u) << "read to the end past the cap";
    total += *got;
  }
}

}  // namespace
}  // namespace tallyhaven
