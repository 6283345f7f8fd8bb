// `watch` from end to end: the real program against a local HTTPS ingest
// server, in dry run, and stopped by a signal while it repeats.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/file_bytes.h"
#include "files/report_fixtures.h"
#include "sink/ingest.h"
#include "state/state.h"
#include "support/e2e_env.h"
#include "support/https_server.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RunResult;

constexpr const char* kReportPath = "/api/ingest/v1/report";
const std::string kDot = " \u00B7 ";
const std::string kSales =
    "Order Number,Order Charged Date,Product ID\nGPA.1,2024-01-03,com.example\n";
const std::string kEarnings = "Description,Transaction Date,Amount\nGPA.1,Jan 3 2024,1.99\n";
const std::string kSkipNotes =
    "  skip notes.txt: not a Google Play salesreport_/earnings_ file (use `push --kind "
    "--period`)\n";

// The folder is printed as it was typed, so `reports/` keeps its slash. summary("reports", 2, 0,
// 1, 0) gives `watch reports: pushed 2 · unchanged 0 · skipped 1 · errors 0` and a newline.
std::string summary(const std::string& folder, int pushed, int unchanged, int skipped, int errors) {
  return "watch " + folder + ": pushed " + std::to_string(pushed) + kDot + "unchanged " +
         std::to_string(unchanged) + kDot + "skipped " + std::to_string(skipped) + kDot +
         "errors " + std::to_string(errors) + "\n";
}

// Gives each test its own server, settings and folder of seven files. Two are reports and
// `notes.txt` is skipped with a line. The other four (an unfinished download, a hidden file, one
// four folders down and one in a dry-run folder) are expected neither in the output nor in a
// count.
class WatchE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"t0ken-w\"\n");
    env_.write_work_file("reports/salesreport_202401.csv", kSales);
    env_.write_work_file("reports/2024/earnings_202401_1234567890.zip",
                         testing::zip_bytes({{"earnings_202401_1234567890.csv", kEarnings}}));
    env_.write_work_file("reports/notes.txt", "my notes");
    env_.write_work_file("reports/salesreport_202402.csv.crdownload", "half");
    env_.write_work_file("reports/.salesreport_202403.csv", "hidden");
    env_.write_work_file("reports/1/2/3/4/salesreport_202404.csv", "too deep");
    env_.write_work_file("reports/tallyhaven-dry-run/salesreport_202405.csv", "a payload");
    server_.script("POST", kReportPath, {json_answer(200, R"({"status":"stored"})")});
  }
  // The state names a file by its canonical path, so `reports` and `reports/` lead to the same
  // entry. fs::canonical throws for a missing file, so the file must be written first.
  std::string key(const std::string& relative) const {
    return fs::canonical(env_.work() / "reports" / relative).string();
  }
  // The digests are of the files as they lie on disk: for the zip that means the packed bytes, not
  // the CSV inside, so it is read back from the folder.
  std::string state_with_both_reports() const {
    State state;
    state.pushed_files[key("salesreport_202401.csv")] = sha256_hex(kSales);
    state.pushed_files[key("2024/earnings_202401_1234567890.zip")] = sha256_hex(
        *testing::read_whole_file((env_.work() / "reports/2024/earnings_202401_1234567890.zip").string()));
    return state_text(state);
  }

  HttpsServer server_;
  E2eEnv env_;
};

// A pass goes through the paths in order, so `2024/earnings_...` comes before `notes.txt` and
// `salesreport_...`, although only the last part of each path is printed. The uploads arrive in
// the same order and can be checked by index.
TEST_F(WatchE2e, FirstPassUploadsTheReportsAndRecordsThem) {
  RunResult r = env_.run({"watch", "reports"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "  earnings_202401_1234567890.zip \u2192 google_earnings 2024-01: stored\n" +
                       kSkipNotes +
                       "  salesreport_202401.csv \u2192 google_sales 2024-01: stored\n" +
                       summary("reports", 2, 0, 1, 0));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The output names the zip, but the upload carries the name and the unpacked text of the CSV
  // inside it.
  EXPECT_EQ(requests[0].target,
            "/api/ingest/v1/report?kind=google_earnings&period=2024-01&filename=earnings_202401_"
            "1234567890.csv");
  EXPECT_EQ(requests[0].body, kEarnings);
  EXPECT_EQ(
      requests[1].target,
      "/api/ingest/v1/report?kind=google_sales&period=2024-01&filename=salesreport_202401.csv");
  EXPECT_EQ(requests[1].body, kSales);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Authorization"), "Bearer t0ken-w");
    EXPECT_EQ(sent.header("Content-Type"), "text/csv; charset=utf-8");
  }
  auto saved = testing::read_whole_file(env_.state_path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, state_with_both_reports());
  EXPECT_EQ(saved->find("t0ken"), std::string::npos);
  EXPECT_FALSE(fs::exists(temporary_state_path(env_.state_path())));
}

// The digest in the state decides what is sent: equal bytes count as unchanged, and a file with
// new bytes is sent whole, not just its added line.
TEST_F(WatchE2e, SecondPassSendsNothingAndAChangedFileIsSentAgain) {
  ASSERT_EQ(env_.run({"watch", "reports"}).status, 0);
  server_.clear_requests();

  RunResult again = env_.run({"watch", "reports"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, kSkipNotes + summary("reports", 0, 2, 1, 0));
  EXPECT_TRUE(server_.requests().empty());

  const std::string changed = kSales + "GPA.2,2024-01-04,com.example\n";
  env_.write_work_file("reports/salesreport_202401.csv", changed);
  // The trailing slash changes the summary but not the keys, so the earnings zip still counts as
  // unchanged beside the one changed report.
  RunResult third = env_.run({"watch", "reports/"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, kSkipNotes +
                           "  salesreport_202401.csv \u2192 google_sales 2024-01: stored\n" +
                           summary("reports/", 1, 1, 1, 0));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, changed);
  EXPECT_NE(testing::read_whole_file(env_.state_path())->find(sha256_hex(changed)), std::string::npos);
}

// A 401 ends the pass at once with status 3: no summary follows and later reports are not tried.
// What was accepted before it stays in the state.
TEST_F(WatchE2e, RefusedTokenStopsThePassAndKeepsWhatWasSent) {
  server_.script("POST", kReportPath,
                 {json_answer(200, R"({"status":"stored"})"), json_answer(401, "{}")});
  // Sorts between `notes.txt` and `salesreport_202401.csv`, so this file draws the 401 after the
  // earnings zip has taken the 200. The January report is not reached, which leaves two requests
  // for three reports.
  env_.write_work_file("reports/salesreport_202312.csv", "third");
  RunResult r = env_.run({"watch", "reports"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "  earnings_202401_1234567890.zip \u2192 google_earnings 2024-01: stored\n" +
                       kSkipNotes);
  EXPECT_EQ(r.err, std::string("error: ") + kUnauthorizedText + "\n");
  EXPECT_EQ(server_.requests().size(), 2u);
  State expected;
  expected.pushed_files[key("2024/earnings_202401_1234567890.zip")] = sha256_hex(
      *testing::read_whole_file((env_.work() / "reports/2024/earnings_202401_1234567890.zip").string()));
  EXPECT_EQ(*testing::read_whole_file(env_.state_path()), state_text(expected));
}

// An error in one file does not stop the pass, unlike a refused token: the run goes on, prints its
// summary and ends with status 1.
TEST_F(WatchE2e, FileErrorsAreCountedAndGiveExitStatusOne) {
  env_.write_work_file("reports/earnings_202402_9.zip",
                       testing::zip_bytes({{"a.csv", "1"}, {"b.csv", "2"}}));
  // The zip with two CSV files is refused before sending and uses up no answer, so these go to the
  // earnings zip and the sales report. An answer without a status prints as `ok`. Sending the
  // refused report again would meet the third answer and succeed, so the expected error also shows
  // that a 400 is not retried.
  server_.script("POST", kReportPath,
                 {json_answer(200, "{}"), json_answer(400, R"({"error":"bad_period"})"),
                  json_answer(200, "{}")});
  RunResult r = env_.run({"watch", "reports"});
  EXPECT_EQ(r.status, 1);
  // The zip's name stands twice because the pass puts it in front of a message that already begins
  // with it.
  EXPECT_EQ(r.err,
            "  error earnings_202402_9.zip: earnings_202402_9.zip: the zip has 2 CSV files (a.csv, "
            "b.csv); unzip it and push them one by one\n"
            "  error salesreport_202401.csv: POST /api/ingest/v1/report: HTTP 400 bad_period\n");
  EXPECT_EQ(r.out, "  earnings_202401_1234567890.zip \u2192 google_earnings 2024-01: ok\n" +
                       kSkipNotes + summary("reports", 1, 0, 1, 2));
}

TEST_F(WatchE2e, FolderThatCannotBeListedEndsTheRunWithoutALine) {
  RunResult r = env_.run({"watch", "nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: nowhere: No such file or directory\n");
}

TEST_F(WatchE2e, DryRunRecordsTheUploadsAndNeverTouchesTheStateFile) {
  // Without a state file, a dry run creates none.
  RunResult first = env_.run({"--dry-run", "watch", "reports"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_FALSE(fs::exists(env_.state_path()));
  EXPECT_FALSE(fs::exists(fs::path(env_.state_path()).parent_path()));

  ASSERT_EQ(env_.run({"watch", "reports"}).status, 0);
  const std::string before = *testing::read_whole_file(env_.state_path());
  // Set back by a day, so that a rewrite with the very same bytes would still show in the file's
  // time.
  const auto long_ago = fs::last_write_time(env_.state_path()) - std::chrono::hours(24);
  fs::last_write_time(env_.state_path(), long_ago);
  env_.write_work_file("reports/salesreport_202401.csv", "changed");
  server_.clear_requests();

  RunResult dry = env_.run({"--dry-run", "watch", "reports"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n" +
                         kSkipNotes +
                         "  salesreport_202401.csv \u2192 google_sales 2024-01: dry_run\n" +
                         summary("reports", 1, 1, 1, 0));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(*testing::read_whole_file(env_.state_path()), before);
  EXPECT_EQ(fs::last_write_time(env_.state_path()), long_ago);
  EXPECT_FALSE(fs::exists(temporary_state_path(env_.state_path())));
  fs::path recorded = env_.work() / "tallyhaven-dry-run";
  EXPECT_EQ(*testing::read_whole_file((recorded / "report-google_sales-2024-01.txt").string()), "changed");
  // The first dry run had two uploads to record, so a single line here shows that the list does
  // not grow from run to run. `bytes` is 7, the length of `changed`.
  EXPECT_EQ(
      *testing::read_whole_file((recorded / "requests.jsonl").string()),
      R"({"bytes":7,"content_type":"text/csv; charset=utf-8","file":"report-google_sales-2024-01.txt",)"
      R"("method":"POST","path":"/api/ingest/v1/report?kind=google_sales&period=2024-01&filename=salesreport_202401.csv"})"
      "\n");

  // Nothing was remembered, so the next dry run records it again.
  RunResult again = env_.run({"--dry-run", "watch", "reports"});
  EXPECT_NE(again.out.find(summary("reports", 1, 1, 1, 0)), std::string::npos) << again.out;
}

// Starts the program with `args` in the environment's working folder and
// returns its pid; its standard output is readable from *out_fd.
pid_t start_program(const E2eEnv& env, const std::vector<std::string>& args, int* out_fd) {
  // Strings and pointer arrays are built before the fork, so the child has only system calls to
  // make. Pointers are taken after the last string is added, since a growing vector moves its
  // strings and would leave them dangling.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env.env()) env_texts.push_back(name + "=" + value);
  if (!env.env().contains("PATH")) env_texts.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string binary = TALLYHAVEN_E2E_BINARY;
  std::vector<std::string> argv_texts = {binary};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::string cwd = env.work().string();
  // The child writes into the second end as its standard output. The parent closes its copy of
  // that end after the fork, as otherwise read would not report the end of the output.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // The program's own reaction is under test, not what this process inherited.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // A signal mask survives execve, so a SIGTERM or SIGINT blocked here would not reach the
    // program's own handling.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // 127 tells in the wait status that the program did not start; _exit skips the exit handlers
    // copied from the parent.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  *out_fd = pipe_fds[0];
  // This is -1 when the fork failed, as after a failed pipe, so callers check for a pid above 0.
  // They also close *out_fd and wait for the pid.
  return pid;
}

// Reads from `fd` until `wanted` has appeared (or the output ends, or a
// generous guard of 30 s without any output passes).
std::string read_until(int fd, const std::string& wanted) {
  std::string seen;
  char buffer[4096];
  while (seen.find(wanted) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The 30 s start anew with each read. After a timeout the text is returned without `wanted`,
    // so callers look for it again.
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST_F(WatchE2e, RepeatingWatchShowsEachPassAtOnceAndAStopLeavesTheStateWhole) {
  struct Case {
    int signal_number;
    std::string pass_line;
  };
  // The second run finds what the first one recorded.
  const Case cases[] = {{SIGTERM, summary("reports", 2, 0, 1, 0)},
                        {SIGINT, summary("reports", 0, 2, 1, 0)}};
  for (const Case& c : cases) {
    int out_fd = -1;
    pid_t pid = start_program(env_, {"watch", "reports", "--every", "1"}, &out_fd);
    ASSERT_GT(pid, 0);
    // Standard output is a pipe, so the line shows only if it was flushed
    // before the pause.
    std::string out = read_until(out_fd, c.pass_line);
    EXPECT_NE(out.find(c.pass_line), std::string::npos) << out;
    ::kill(pid, c.signal_number);
    // Waiting first means the state is read after the program has ended. Death by the signal
    // itself would fail WIFEXITED; an orderly end gives 143 for SIGTERM (15) and 130 for SIGINT
    // (2).
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out_fd);
    // The stop ends the pause, and the run then ends in order with 128 + the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number) << status;
    EXPECT_EQ(*testing::read_whole_file(env_.state_path()), state_with_both_reports());
  }
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Two processes on one state: a repeating watch, and a one-shot watch that
// stores a new file while the first one pauses. The next pass of the first
// starts from what the state holds then and does not send that file again.
TEST_F(WatchE2e, ARepeatingWatchDoesNotSendAgainWhatAnotherRunStoredBetweenItsPasses) {
  // The gate lies outside `reports`, so a pass does not count it. It has to be set before the
  // start, because start_program copies the environment.
  const fs::path gate = env_.work() / "next-pass";
  env_.set_env("TALLYHAVEN_TEST_PAUSE_UNTIL_FILE", gate.string());
  int out_fd = -1;
  pid_t pid = start_program(env_, {"watch", "reports", "--every", "1"}, &out_fd);
  ASSERT_GT(pid, 0);
  std::string out = read_until(out_fd, summary("reports", 2, 0, 1, 0));
  EXPECT_NE(out.find(summary("reports", 2, 0, 1, 0)), std::string::npos) << out;

  // The first program is held in its pause until the gate exists, so this file is written and sent
  // before its next pass can begin.
  env_.write_work_file("reports/salesreport_202402.csv", kSales + "GPA.2,2024-02-01,com.example\n");
  RunResult once = env_.run({"watch", "reports"});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_NE(once.out.find("  salesreport_202402.csv \u2192 google_sales 2024-02: stored\n"), std::string::npos)
      << once.out;

  // Lets one pass through: the pause removes the file, and the next pause waits for it anew.
  ASSERT_TRUE(testing::write_whole_file(gate.string(), ""));
  // With the state as the first pass left it, this would be 1 pushed and 2 unchanged. Three
  // unchanged shows that the state was read again.
  out = read_until(out_fd, summary("reports", 0, 3, 1, 0));
  EXPECT_NE(out.find(summary("reports", 0, 3, 1, 0)), std::string::npos) << out;
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out_fd);
  std::size_t february = 0;
  for (const auto& request : server_.requests()) february += request.target.find("period=2024-02") != std::string::npos;
  EXPECT_EQ(february, 1u);
}

// Accepted uploads that could be remembered nowhere (a plain file where the
// state's folder should be) are said at the end of the pass, counted as its
// error in the summary, and the run fails.
TEST_F(WatchE2e, ARunThatCouldRememberNothingItSentSaysSoAndEndsWithStatusOne) {
  const std::string work = fs::canonical(env_.work()).string();
  env_.write_work_file("blocker", "a file where the state folder should be");
  // Replaces the settings from SetUp. `blocker` is a plain file, so no folder can be made under
  // that name and the state cannot be saved, while the uploads themselves go through.
  env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"t0ken-w\"\nstate_file = \"" + work +
                    "/blocker/state.json\"\n");
  RunResult r = env_.run({"watch", "reports"});
  EXPECT_EQ(r.status, 1);
  const std::string why = "state dir " + work + "/blocker: Not a directory";
  EXPECT_EQ(r.err, "warning: " + why + "\nerror: 2 entries that the ingest service accepted could not be "
                   "remembered in " + work + "/blocker/state.json (" + why + "); the next run sends them again\n");
  // Both uploads still count as pushed, and the failed save adds 1 error for the pass, not one for
  // each of the 2 entries.
  EXPECT_TRUE(r.out.ends_with(summary("reports", 2, 0, 1, 1))) << r.out;
}

}  // namespace
}  // namespace tallyhaven
