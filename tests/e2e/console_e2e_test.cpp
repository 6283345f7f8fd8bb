// What a run shows and where: --quiet, --verbose, and the progress line that
// only a terminal gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "files/report_fixtures.h"
#include "support/e2e_env.h"
#include "support/https_server.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RunOptions;
using testing::RunResult;

const std::string kDot = " \u00B7 ";
const std::string kReportPath = "/api/ingest/v1/report";

// What a terminal shows after `bytes`: a carriage return goes back to the
// start of the line, a line feed starts the next one (as a terminal's
// output processing turns it into CR LF), anything else is written over
// what stood there. Blanks at the end of a line do not show.
std::string screen_after(std::string_view bytes) {
  std::vector<std::u32string> rows(1);
  std::size_t column = 0;
  for_each_code_point(bytes, [&](char32_t c) {
    if (c == U'\r') {
      column = 0;
    } else if (c == U'\n') {
      rows.emplace_back();
      column = 0;
    } else {
      std::u32string& row = rows.back();
      if (column < row.size()) {
        row[column] = c;
      } else {
        row.push_back(c);
      }
      ++column;
    }
  });
  std::string shown;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::u32string row = rows[i];
    while (!row.empty() && row.back() == U' ') row.pop_back();
    for (char32_t c : row) append_utf8(shown, c);
    if (i + 1 < rows.size()) shown += "\n";
  }
  return shown;
}

class ConsoleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"t0ken-secret\"\n");
    env_.write_work_file("in/notes.txt", "mine");
    env_.write_work_file("in/salesreport_202401.csv", "a,b\n");
    env_.write_work_file("in/salesreport_202402.zip",
                         testing::zip_bytes({{"a.csv", "a\n"}, {"b.csv", "b\n"}}));
    env_.write_work_file("in/salesreport_202403.csv", "c,d\n");
  }
  RunResult run(std::vector<std::string> args, bool terminal = false) const {
    RunOptions options;
    options.args = std::move(args);
    options.env = env_.env();
    options.cwd = env_.work().string();
    options.stderr_to_terminal = terminal;
    return testing::run_binary(TALLYHAVEN_E2E_BINARY, options);
  }

  HttpsServer server_;
  E2eEnv env_;
};

const std::string kZipError =
    "  error salesreport_202402.zip: salesreport_202402.zip: the zip has 2 CSV files (a.csv, b.csv); "
    "unzip it and push them one by one\n";

// --quiet is for cron, which mails whatever a run prints: nothing at all
// when everything went well, only the error and warning lines otherwise.
TEST_F(ConsoleE2e, QuietLeavesOnlyErrorsAndWarnings) {
  const std::string summary =
      "watch in: pushed 2" + kDot + "unchanged 0" + kDot + "skipped 1" + kDot + "errors 1\n";
  RunResult normal = run({"--dry-run", "watch", "in"});
  EXPECT_EQ(normal.status, 1);
  EXPECT_EQ(normal.out,
            "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
            "  skip notes.txt: not a Google Play salesreport_/earnings_ file (use `push --kind "
            "--period`)\n"
            "  salesreport_202401.csv \u2192 google_sales 2024-01: dry_run\n"
            "  salesreport_202403.csv \u2192 google_sales 2024-03: dry_run\n" +
                summary);
  EXPECT_EQ(normal.err, kZipError);

  server_.set_default(testing::json_answer(200, R"({"status":"stored"})"));
  env_.write_work_file("empty/readme.txt", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      // Failures: the error lines, and nothing on standard output.
      {{"watch", "--quiet", "in", "--dry-run"}, 1, "", kZipError},
      {{"-q", "--dry-run", "watch", "in"}, 1, "", kZipError},
      {{"-q", "push", "in/absent.csv", "--kind", "google_sales", "--period", "2024-01"}, 1, "",
       "error: in/absent.csv: No such file or directory\n"},
      // Success: not a line.
      {{"-q", "push", "in/salesreport_202401.csv", "--kind", "google_sales", "--period", "2024-01"}, 0, "", ""},
      {{"--quiet", "--dry-run", "watch", "empty"}, 0, "", ""},
      {{"push", "in/salesreport_202401.csv", "--kind", "google_sales", "--period", "2024-01"}, 0,
       "google_sales 2024-01: stored (rows -)\n", ""},
      // -v is --verbose.
      {{"-v", "push", "in/salesreport_202401.csv", "--kind", "google_sales", "--period", "2024-01"}, 0,
       "google_sales 2024-01: stored (rows -)\n", "  POST /api/ingest/v1/report: HTTP 200\n"},
      // A misspelt command or option, and a help request for no command.
      {{"-q", "stauts"}, 2, "", "error: unknown command `stauts` (did you mean `status`?)\n"},
      {{"watch", "in", "--evrey", "5"}, 2, "", "error: unknown option `--evrey` (did you mean `--every`?)\n"},
      {{"help", "bogus"}, 2, "", "error: unknown command `bogus` (see --help)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
  }

  RunResult both = run({"--quiet", "watch", "in", "--verbose"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "error: --quiet and --verbose exclude each other\n");
}

TEST_F(ConsoleE2e, VerboseShowsEveryRequestAndRetryWaitButNoSecret) {
  server_.script("POST", kReportPath,
                 {answer(503, "busy", {{"Retry-After", "0"}}), json_answer(200, R"({"status":"stored"})")});
  const std::vector<std::string> push = {"push", "in/salesreport_202401.csv", "--kind", "google_sales",
                                         "--period", "2024-01"};
  std::vector<std::string> verbose = push;
  verbose.push_back("--verbose");
  RunResult r = run(verbose);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "google_sales 2024-01: stored (rows -)\n");
  EXPECT_EQ(r.err,
            "  POST /api/ingest/v1/report: HTTP 503\n"
            "  retry POST /api/ingest/v1/report in 0 s: HTTP 503\n"
            "  POST /api/ingest/v1/report: HTTP 200\n");
  EXPECT_EQ(r.err.find("t0ken"), std::string::npos);
  EXPECT_EQ(r.err.find("kind="), std::string::npos);

  // Without --verbose the same run writes nothing on standard error.
  server_.script("POST", kReportPath,
                 {answer(503, "busy", {{"Retry-After", "0"}}), json_answer(200, R"({"status":"stored"})")});
  RunResult plain = run(push);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
}

TEST_F(ConsoleE2e, ProgressLineOnlyOnATerminalAndClearedBeforeEveryOtherLine) {
  const std::vector<std::string> watch = {"--dry-run", "watch", "in"};
  RunResult piped = run(watch);
  EXPECT_EQ(piped.err, kZipError);

  RunResult shown = run(watch, true);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, piped.out);
  // The line was drawn in place...
  EXPECT_NE(shown.err.find("\rwatch in 0/4" + kDot + "notes.txt"), std::string::npos) << shown.err;
  // ...and blanked before the error line and at the end, so the terminal
  // shows what a pipe gets and nothing of the progress line.
  EXPECT_EQ(screen_after(shown.err), kZipError);
  EXPECT_NE(shown.err.find("\r" + kZipError), std::string::npos) << shown.err;

  RunResult quiet = run({"--quiet", "--dry-run", "watch", "in"}, true);
  EXPECT_EQ(quiet.err, kZipError);
}

}  // namespace
}  // namespace tallyhaven
