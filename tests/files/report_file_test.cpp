/*
 * Feeds gzip, zip and plain bytes to the report reader and checks the unpacked content, the upload
 * name or the exact error text. Inputs are built in memory by gzip_bytes and zip_bytes, and
 * damaged ones come from cutting or altering those bytes. Several tests are tables run through one
 * loop, with a trace that names the failing row. The corpus test reads archives from disk instead
 * and skips itself when their folder is absent.
 */
#include "files/report_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_bytes.h"
#include "files/report_fixtures.h"
#include "files/report_unpack.h"
#include "support/corpora.h"

namespace tallyhaven {
namespace {

using testing::gzip_bytes;
using testing::zip_bytes;
using testing::ZipEntry;

// One row of the table below: the file name and bytes handed in, then the content and upload name
// expected back. `label` only serves to identify the row in a failure.
struct Unpacked {
  const char* label;
  std::string name;
  std::string bytes;
  std::string want_bytes;
  std::string want_upload_name;
};

// The bytes decide the shape, while the name only affects the upload name. Gzip content loses a
// lower-case ".gz" from its name, so "sales.csv.gz" becomes "sales.csv", but plain text called
// "report.gz" keeps its name. A zip takes the name of its one CSV entry without the folders, so
// "2024/Sales_Report.CSV" gives "Sales_Report.CSV". Only one layer is unpacked.
TEST(ReadReportFile, RecognizesTheShapeFromTheBytes) {
  const std::string csv = "date,units\n2024-05-01,3\n";
  const Unpacked cases[] = {
      {"gzip named .gz", "sales.csv.gz", gzip_bytes(csv), csv, "sales.csv"},
      {"upper-case .GZ kept", "SALES.CSV.GZ", gzip_bytes(csv), csv, "SALES.CSV.GZ"},
      {"gzip without .gz name", "sales.csv", gzip_bytes(csv), csv, "sales.csv"},
      {"two gzip members", "a.gz", gzip_bytes("one,") + gzip_bytes("two"), "one,two", "a"},
      {"gzip of nothing", "empty.gz", gzip_bytes(""), "", "empty"},
      {"plain text named .gz", "report.gz", csv, csv, "report.gz"},
      {"zip named .csv", "report.csv", zip_bytes({{"inner.csv", csv}}), csv, "inner.csv"},
      {"macOS metadata skipped", "r.zip",
       zip_bytes({{"__MACOSX/._sales.csv", "junk"}, {"sales.csv", csv}}), csv, "sales.csv"},
      {"nested entry", "r.zip", zip_bytes({{"2024/", ""}, {"2024/Sales_Report.CSV", csv}}), csv,
       "Sales_Report.CSV"},
      {"csv beside other files", "r.zip", zip_bytes({{"readme.txt", "x"}, {"d.csv", csv, true}}), csv,
       "d.csv"},
      {"a zip inside gzip stays a zip", "z.gz", gzip_bytes(zip_bytes({{"a.csv", csv}})),
       zip_bytes({{"a.csv", csv}}), "z"},
      {"one byte 1F is plain", "one", "\x1f", "\x1f", "one"},
      {"PK without 03 04 is plain", "pk.txt", "PK\x05\x06", "PK\x05\x06", "pk.txt"},
      {"empty is plain", "e.csv", "", "", "e.csv"},
  };
  for (const Unpacked& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = read_report_file(c.name, c.bytes);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->bytes, c.want_bytes);
    EXPECT_EQ(got->upload_name, c.want_upload_name);
  }
}

// `from_end` counts from 1 for the last byte and must not exceed the size. A gzip member ends in a
// four-byte CRC and a four-byte length, so 6 hits the CRC: the compressed data still unpacks, and
// only the check at the end fails. XOR with a nonzero value guarantees that the byte changes.
std::string flipped_last_byte(std::string bytes, std::size_t from_end) {
  bytes[bytes.size() - from_end] ^= 0x55;
  return bytes;
}

// A stored entry's content shows in the archive; damaging it is a CRC error
// that only shows once the entry has been read.
std::string zip_with_damaged_entry() {
  // The third field asks for no compression, without which the search below would not find the
  // letters.
  std::string zip = zip_bytes({{"data.csv", "abcdefghijklmnopqrstuvwxyz", true}});
  std::size_t at = zip.find("abcdefghij");
  // Overwriting one byte keeps every size and offset in the archive valid, so opening it works and
  // only the CRC recorded for the entry disagrees.
  zip[at] = 'X';
  return zip;
}

// Each row is read under the name "x.gz", zips included, so the messages also show that a zip is
// recognized whatever its name says. The name comes first in every message.
TEST(ReadReportFile, RefusesWhatCannotBeUnpacked) {
  const std::string gz = gzip_bytes("date,units\n2024-05-01,3\n");
  // Cutting 6 bytes leaves two of the eight trailer bytes, and the two-byte prefix is the gzip
  // signature alone; both count as an unexpected end. Bytes after a complete member are read as
  // the header of another one, hence "incorrect header check" for the garbage. A folder entry
  // called "sales.csv/" and anything under "__MACOSX/" do not count as CSV files.
  const std::pair<std::string, std::string> cases[] = {
      {gz.substr(0, gz.size() - 6), "x.gz: gunzip: unexpected end of compressed data"},
      {gz.substr(0, 2), "x.gz: gunzip: unexpected end of compressed data"},
      {flipped_last_byte(gz, 6), "x.gz: gunzip: incorrect data check"},
      {gz + "garbage", "x.gz: gunzip: incorrect header check"},
      {std::string("PK\x03\x04", 4) + "not really a zip", "x.gz: bad zip: Not a zip archive"},
      {zip_bytes({{"a.csv", "1"}, {"b.csv", "2"}}),
       "x.gz: the zip has 2 CSV files (a.csv, b.csv); unzip it and push them one by one"},
      {zip_bytes({{"readme.txt", "x"}, {"data/", ""}}), "x.gz: the zip has no .csv inside"},
      {zip_bytes({{"__MACOSX/sales.csv", "x"}, {"sales.csv/", ""}}), "x.gz: the zip has no .csv inside"},
      {zip_with_damaged_entry(), "x.gz: unzip: CRC error"},
      {zip_bytes({{"secret.csv", "a,b\n", false, true}}), "x.gz: No password provided"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    auto got = read_report_file("x.gz", bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), message);
  }
}

// The limit is inclusive: 100000 bytes pass and 100001 are refused, for gzip and zip alike. The
// message says 1 GiB even with this small limit, because its wording does not follow the argument.
TEST(ReadReportFile, StopsAsSoonAsTheContentPassesTheCap) {
  const std::string limit_bytes(100000, 'a');
  const std::string over = limit_bytes + "b";
  EXPECT_TRUE(read_report_file_within("x.gz", gzip_bytes(limit_bytes), limit_bytes.size()));
  EXPECT_EQ(read_report_file_within("x.gz", gzip_bytes(over), limit_bytes.size()).error(),
            "x.gz: gunzip: unpacked content is over 1 GiB");
  EXPECT_TRUE(read_report_file_within("x.zip", zip_bytes({{"a.csv", limit_bytes}}), limit_bytes.size()));
  EXPECT_EQ(read_report_file_within("x.zip", zip_bytes({{"a.csv", over}}), limit_bytes.size()).error(),
            "x.zip: unzip: unpacked content is over 1 GiB");
}

TEST(ReadReportFile, KeepsContentLongerThanOnePassWhole) {
  // Four bytes more than kWholeInOnePass, so the end of the content lies beyond that size.
  const std::string long_content = std::string(kWholeInOnePass, 'a') + "tail";
  for (const auto& [name, bytes] : {std::pair{std::string("long.csv.gz"), gzip_bytes(long_content)},
                                    std::pair{std::string("long.zip"), zip_bytes({{"long.csv", long_content}})}}) {
    SCOPED_TRACE(name);
    auto got = read_report_file(name, bytes);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->bytes.size(), long_content.size());
    // The last "a" before "tail" is included to show that the two parts join without a gap; the
    // size check above rules out repeated or lost bytes elsewhere.
    EXPECT_TRUE(got->bytes.ends_with("atail"));
    // No whole size is reported when nothing was cut off.
    EXPECT_FALSE(got->whole_size.has_value());
  }
}

// Keeping fewer bytes must not change what is known about the content: `whole_size` holds the full
// unpacked length, but only if something was dropped. Plain input is returned whole even when it
// is longer than `keep`.
TEST(ReadReportFileKept, KeepsTheFirstBytesAndCountsTheRest) {
  const std::string content = std::string(5000, 'a') + "b";
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::size_t keep;
    std::string want_bytes;
    std::optional<std::size_t> want_whole;
  };
  // The content is 5001 bytes, so a `keep` of 5001 cuts nothing and leaves the whole size unset,
  // while 4999 cuts two bytes and reports 5001. In the row with three members the lengths 4 + 4 +
  // 5 add up to 13, and keeping 6 ends inside the second member.
  const Case cases[] = {
      {"gzip over keep", "r.csv.gz", gzip_bytes(content), 100, std::string(100, 'a'), 5001},
      {"gzip at keep", "r.csv.gz", gzip_bytes(content), 5001, content, std::nullopt},
      {"gzip under keep", "r.csv.gz", gzip_bytes(content), 1 << 20, content, std::nullopt},
      {"members across keep", "r.gz", gzip_bytes("one,") + gzip_bytes("two,") + gzip_bytes("three"), 6, "one,tw",
       13},
      {"keep nothing", "r.gz", gzip_bytes(content), 0, "", 5001},
      {"zip over keep", "r.zip", zip_bytes({{"r.csv", content}}), 4999, std::string(4999, 'a'), 5001},
      {"stored zip over keep", "r.zip", zip_bytes({{"r.csv", content, true}}), 10, std::string(10, 'a'), 5001},
      {"zip under keep", "r.zip", zip_bytes({{"r.csv", content}}), 6000, content, std::nullopt},
      {"plain is kept whole", "r.csv", content, 10, content, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = read_report_file_kept(c.name, c.bytes, c.keep);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->bytes, c.want_bytes);
    EXPECT_EQ(got->whole_size, c.want_whole);
  }
}

// Only 10 bytes are kept, yet the damage sits in the trailer, after the data or in a checksum.
// Equal errors therefore require reading on to the end after `keep` is reached.
TEST(ReadReportFileKept, ErrorsAreTheSameAsWhenKeptWhole) {
  const std::string gz = gzip_bytes(std::string(5000, 'a'));
  const std::string inputs[] = {gz.substr(0, gz.size() - 6), flipped_last_byte(gz, 6), gz + "garbage",
                                zip_with_damaged_entry()};
  for (const std::string& bytes : inputs) {
    auto whole = read_report_file("x.gz", bytes);
    auto kept = read_report_file_kept("x.gz", bytes, 10);
    ASSERT_FALSE(whole.has_value());
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), whole.error());
  }
}

TEST(ReadReportFile, RefusesAGzipBombAtTheRealCap) {
  std::string bomb = testing::zero_gzip_bomb(kUnpackedLimit);
  // The size is taken before the string is moved into the call below. It shows that a few MiB of
  // input are enough to pass the real limit.
  EXPECT_LT(bomb.size(), 4u << 20);
  auto got = read_report_file("bomb.csv.gz", std::move(bomb));
  ASSERT_FALSE(got.has_value());
  // The stream has no proper ending, so a reader that went on to the end of the input would report
  // something other than the limit.
  EXPECT_EQ(got.error(), "bomb.csv.gz: gunzip: unpacked content is over 1 GiB");
}

// Reads two bytes, low byte first, so 09 01 gives 0x0109 = 265. The caller must make sure that `at
// + 1` is inside the string. Going through unsigned char stops bytes of 0x80 and above from being
// sign-extended and spoiling the result.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The corpus archives rarely hold a .csv entry; renaming every entry that
// the local and central headers name to end in ".csv" sends them through
// the entry reading too.
std::string with_csv_names(std::string bytes) {
  // Each signature is paired with the offset of the two-byte name length in its header: 26 in a
  // local header, 28 in a central one. The name itself starts at 30 and 46.
  const std::pair<std::string_view, std::size_t> headers[] = {{std::string_view("PK\x03\x04", 4), 26},
                                                              {std::string_view("PK\x01\x02", 4), 28}};
  for (const auto& [signature, length_at] : headers) {
    const std::size_t name_at = length_at == 26 ? 30 : 46;
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
      // The fixed part of the header no longer fits, and later matches would have even less room.
      // This also keeps the length read below inside the string.
      if (at + name_at > bytes.size()) break;
      std::size_t length = le16(bytes, at + length_at);
      // Names under four bytes cannot hold the suffix, and a hostile length may point past the
      // end; such headers stay as they are.
      if (length < 4 || at + name_at + length > bytes.size()) continue;
      // Four bytes replace four, so no length or offset in the archive shifts. For a local header
      // at 0 with the name "readme.txt", bytes 36 to 39 change and the name becomes "readme.csv".
      bytes.replace(at + name_at + length - 4, 4, ".csv");
    }
  }
  return bytes;
}

// Every archive of the regression corpus, well-formed or hostile, ends in
// content or in a message that names the file.
TEST(ReadReportFile, SurvivesTheZipRegressionCorpus) {
  const std::filesystem::path corpus =
      std::filesystem::path(TALLYHAVEN_CORPORA_DIR) / "libzip-regress";
  // The corpus is optional, so its absence skips the test instead of failing it.
  if (testing::corpus_absent(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int archives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".zip") continue;
    auto bytes = testing::read_whole_file(entry.path().string());
    ASSERT_TRUE(bytes.has_value());
    const std::string name = entry.path().filename().string();
    for (const std::string& variant : {*bytes, with_csv_names(*bytes)}) {
      auto got = read_report_file(name, variant);
      // Success needs no further check here, because the expected content is unknown. A failure
      // must have text after the name and the ": " that follows it, which is why the size is
      // compared with the name's plus 2.
      if (!got) {
        EXPECT_TRUE(got.error().starts_with(name + ": ")) << got.error();
        EXPECT_GT(got.error().size(), name.size() + 2) << name;
      }
    }
    ++archives;
  }
  // Guards against a nearly empty folder, with which the loop would pass without having tested
  // much.
  EXPECT_GT(archives, 100);
}

TEST(ContentTypeFor, ChoosesCsvByTheNameOnly) {
  // Case does not matter, but ".csv" must be the final suffix: "SALES.CSV.GZ" is plain text, and
  // so is "csv", which has no dot.
  const std::pair<const char*, const char*> cases[] = {
      {"sales.csv", "text/csv; charset=utf-8"},
      {"Sales_Report.CSV", "text/csv; charset=utf-8"},
      {"a.CsV", "text/csv; charset=utf-8"},
      {"SALES.CSV.GZ", "text/plain; charset=utf-8"},
      {"report.txt", "text/plain; charset=utf-8"},
      {"csv", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace tallyhaven
