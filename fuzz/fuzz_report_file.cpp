// Reading and unpacking a report file, with a small unpacking cap so that
// the cap is met often and memory stays low.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/gzip.h"
#include "files/report_unpack.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

constexpr std::size_t kCap = 1 << 20;

// The name only shapes messages and the upload name; the bytes decide how
// the file is read.
const std::array<std::string, 4> kNames = {"salesreport_202405.zip", "report.csv.gz", "earnings.csv",
                                           "r"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& name = kNames[size % kNames.size()];
  std::string bytes(input_text(data, size));
  const bool packed = has_gzip_magic(bytes) || bytes.starts_with(std::string_view("PK\x03\x04", 4));
  auto content = read_report_file_within(name, bytes, kCap);
  if (!content) {
    expect(content.error().starts_with(name + ": "), "a message starts with the file's name");
    expect(content.error().size() > name.size() + 2, "a message says what went wrong");
    return 0;
  }
  if (packed) {
    expect(content->bytes.size() <= kCap, "unpacked content stays within the cap");
  } else {
    expect(content->bytes == bytes, "a plain file is taken as it is");
    expect(content->upload_name == name, "a plain file keeps its name");
  }
  expect(!content->upload_name.empty(), "there is a name to upload under");
  (void)content_type_for(content->upload_name);
  return 0;
}
