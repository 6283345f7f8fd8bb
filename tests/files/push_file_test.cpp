/*
 * Follows a report file from disk to the upload request, with a fake agent that records requests
 * in place of the network. Accepted files are checked by the address, content type and body that
 * were sent. Refused ones are checked by their message and by an empty request log, which shows
 * that the refusal came before sending. The last test covers a refusal by the service itself.
 */
#include "files/push_file.h"

#include <gtest/gtest.h>

#include "files/report_fixtures.h"
#include "sink/fake_agent.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::AgentLog;
using testing::FakeAgent;

// Members are set up in the order written, so `log` and `test` must stay above `client`, which is
// built from both. The agent shares `log`, and the tests read the requests there and set answers
// through it.
struct PushHarness {
  testing::TempDir dir;
  std::shared_ptr<AgentLog> log = std::make_shared<AgentLog>();
  testing::TestEnv test;
  IngestClient client =
      open_ingest_client(test.env, "https://ingest.example", "tok", std::make_unique<FakeAgent>(log));
};

struct Pushed {
  const char* label;
  std::string file;
  std::string bytes;
  std::optional<std::string> filename;
  std::string want_query_tail;
  std::string want_type;
  std::string want_body;
};

TEST(PushFile, UploadsTheUnpackedReportUnderItsName) {
  const std::string csv = "date,units\n2024-05-01,3\n";
  // The name sent decides the content type: a given `report.txt` makes the same CSV text/plain.
  // Without a given name, gzip loses its `.gz`, and a zip passes on the last part of its entry's
  // path, so `2024/May.CSV` becomes `May.CSV`. A space is sent as %20.
  const Pushed cases[] = {
      {"plain csv", "in/Sales 2024.csv", csv, std::nullopt, "&filename=Sales%202024.csv",
       "text/csv; charset=utf-8", csv},
      {"given file name", "in/sales.csv", csv, "report.txt", "&filename=report.txt", "text/plain; charset=utf-8",
       csv},
      {"gzip", "sales.csv.gz", testing::gzip_bytes(csv), std::nullopt, "&filename=sales.csv",
       "text/csv; charset=utf-8", csv},
      {"zip", "r.zip", testing::zip_bytes({{"2024/May.CSV", csv}}), std::nullopt, "&filename=May.CSV",
       "text/csv; charset=utf-8", csv},
  };
  for (const Pushed& c : cases) {
    SCOPED_TRACE(c.label);
    // A new harness for each row, so that exactly one request is expected in the log every time.
    PushHarness h;
    const std::string path = h.dir.write(c.file, c.bytes);
    IngestResult result = push_file(*h.test.env.files, h.client, path, "google_sales", "2024-05", c.filename);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(h.log->requests.size(), 1u);
    const auto& sent = h.log->requests[0];
    EXPECT_EQ(sent.url, "https://ingest.example/api/ingest/v1/report?kind=google_sales&period=2024-05" +
                            c.want_query_tail);
    // The headers are checked by position: the content type is expected second.
    EXPECT_EQ(sent.headers.at(1).value, c.want_type);
    EXPECT_EQ(sent.body, c.want_body);
  }
}

TEST(PushFile, RefusesBeforeSending) {
  PushHarness h;
  const std::string empty = h.dir.write("empty.csv", "");
  const std::string empty_gz = h.dir.write("nothing.csv.gz", testing::gzip_bytes(""));
  const std::string two = h.dir.write("two.zip", testing::zip_bytes({{"a.csv", "1"}, {"b.csv", "2"}}));
  const std::string good = h.dir.write("good.csv", "x\n");
  const std::string missing = (h.dir.path() / "missing.csv").string();
  const std::string folder = h.dir.path().string();
  // Trouble with a file's content is reported under its bare name, trouble with opening it under
  // the full path. An empty message marks the row that is compared by its beginning only, because
  // the rest lists all kinds.
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {empty, "google_sales", "2024-05", "empty.csv: file is empty"},
      {empty_gz, "google_sales", "2024-05", "nothing.csv.gz: file is empty"},
      {two, "google_sales", "2024-05",
       "two.zip: the zip has 2 CSV files (a.csv, b.csv); unzip it and push them one by one"},
      {missing, "google_sales", "2024-05", missing + ": No such file or directory"},
      {folder, "google_sales", "2024-05", folder + ": not a regular file"},
      {good, "google_sales", "2024-13", "period `2024-13` does not fit kind google_sales (expected YYYY-MM)"},
      {good, "Google_Sales", "2024-05", ""},
  };
  for (const auto& [path, kind, period, message] : cases) {
    SCOPED_TRACE(path + " " + kind);
    IngestResult result = push_file(*h.test.env.files, h.client, path, kind, period, std::nullopt);
    ASSERT_FALSE(result.has_value());
    // A local refusal must not look like a refused token, which callers can tell apart by this
    // flag.
    EXPECT_FALSE(result.error().is_unauthorized());
    if (message.empty()) {
      EXPECT_TRUE(result.error().message.starts_with("unknown kind `Google_Sales`")) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, message);
    }
  }
  EXPECT_TRUE(h.log->requests.empty());
}

// Packed reports are only counted past the limit; the refusal still names
// their whole unpacked length.
TEST(PushFile, NamesTheWholeLengthOfAPackedReportOverTheLimit) {
  PushHarness h;
  // The limit is 20 * 1024 * 1024 = 20971520 bytes, so 1000 more gives the 20972520 in the
  // messages. A run of one letter packs very small, so the packed files are refused for their
  // unpacked length, not their size on disk.
  const std::string big(kReportBodyLimit + 1000, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {h.dir.write("big.csv.gz", testing::gzip_bytes(big)), "google_sales 2024-05: 20972520 bytes is over the 20 MB limit"},
      {h.dir.write("big.zip", testing::zip_bytes({{"big.csv", big}})),
       "google_sales 2024-05: 20972520 bytes is over the 20 MB limit"},
      {h.dir.write("big.csv", big), "google_sales 2024-05: 20972520 bytes is over the 20 MB limit"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    IngestResult result = push_file(*h.test.env.files, h.client, path, "google_sales", "2024-05", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_TRUE(h.log->requests.empty());
}

TEST(PushFile, PassesTheServiceRefusalThrough) {
  PushHarness h;
  // The file and period are valid, so the request does go out and the 401 is the service's answer.
  // The caller must still recognize it as unauthorized.
  h.log->answers = {testing::answer(401, "")};
  const std::string path = h.dir.write("s.csv", "x\n");
  IngestResult result = push_file(*h.test.env.files, h.client, path, "tallyhaven_csv", "2024-05-01", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_unauthorized());
}

}  // namespace
}  // namespace tallyhaven
