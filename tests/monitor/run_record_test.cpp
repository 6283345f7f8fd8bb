// What the run's console keeps for the monitors: its error and warning
// lines, secrets redacted, and an exact count of errors past the cap.

#include "monitor/run_record.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_env.h"

namespace tallyhaven {
namespace {

TEST(RunRecord, OnlyErrorAndWarningLinesAreKeptAndOnlyErrorsCount) {
  auto captured = std::make_shared<testing::CapturedConsole>();
  RunRecord record;
  RunSecrets secrets;
  RecordingConsole console(captured, record, secrets);
  // A long --verbose run: far more request lines than the cap, then its
  // real outcome.
  for (int i = 0; i < 12000; ++i) console.err("GET https://asc.test/v1/salesReports: 200 (12 ms)\n");
  console.err("warning: slow\n");
  console.err("error: one\n");
  console.err("  error two\n");
  EXPECT_EQ(record.err_lines, (std::vector<std::string>{"warning: slow", "error: one", "  error two"}));
  EXPECT_EQ(error_count(record), 2u);
  EXPECT_EQ(error_messages(record), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(warning_messages(record), std::vector<std::string>{"slow"});
  // Everything still reached standard error.
  EXPECT_EQ(std::count(captured->err_text().begin(), captured->err_text().end(), '\n'), 12003);
}

TEST(RunRecord, ErrorsPastTheCapAreCountedWarningsAreNot) {
  auto captured = std::make_shared<testing::CapturedConsole>();
  RunRecord record;
  RunSecrets secrets;
  RecordingConsole console(captured, record, secrets);
  for (std::size_t i = 0; i < kMostRecordedLines; ++i) console.err("warning: w\n");
  for (int i = 0; i < 5; ++i) console.err("warning: late\n");
  for (int i = 0; i < 3; ++i) console.err("  error: late\n");
  EXPECT_EQ(record.err_lines.size(), kMostRecordedLines);
  EXPECT_EQ(record.err_lines_left_out, 8u);
  EXPECT_EQ(error_count(record), 3u);
}

TEST(RunRecord, SecretsAreRedactedFromWhatIsWrittenAndKept) {
  auto captured = std::make_shared<testing::CapturedConsole>();
  RunRecord record;
  RunSecrets secrets;
  secrets.add_authorization("Bearer eyJhbGciOiJFUzI1NiJ9.payload.signature");
  secrets.add("short");  // too short to be a token: left alone
  RecordingConsole console(captured, record, secrets);
  console.err("error: HTTP 400 {\"auth\":\"Bearer eyJhbGciOiJFUzI1NiJ9.payload.signature\"} short\n");
  console.out("echo eyJhbGciOiJFUzI1NiJ9.payload.signature\n");
  console.out_always("{\"x\":\"eyJhbGciOiJFUzI1NiJ9.payload.signature\"}\n");
  EXPECT_EQ(captured->err_text(), "error: HTTP 400 {\"auth\":\"[redacted]\"} short\n");
  EXPECT_EQ(record.err_lines, std::vector<std::string>{"error: HTTP 400 {\"auth\":\"[redacted]\"} short"});
  EXPECT_EQ(captured->out_text(), "echo [redacted]\n{\"x\":\"[redacted]\"}\n");
}

}  // namespace
}  // namespace tallyhaven
