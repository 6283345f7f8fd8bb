/*
 * Runs the folder search, single watch passes and repeated watching against real temporary
 * folders, with a fake agent in place of the ingest service. A test writes files, scripts the
 * answers in `log`, runs a pass, then checks the recorded requests, the counts, the console text
 * and the remembered digests. The fixture's `state` lives through a whole test, so a second pass
 * sees what the first one pushed. Saved state is read only after its log has been folded into the
 * state file.
 */
#include "files/watch_folder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/file_bytes.h"
#include "files/report_fixtures.h"
#include "sink/fake_agent.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::AgentLog;
using testing::answer;
using testing::FakeAgent;
using testing::TempDir;

// Paths found under `root`, relative to it and sorted, for comparisons.
std::vector<std::string> relative_sorted(const std::vector<std::string>& paths,
                                         const fs::path& root) {
  // The relative path is worked out from the text alone, so links in it are not resolved and
  // "loop/loop/a.csv" stays visible as such. Sorting makes the comparison independent of the order
  // in which the folder is listed.
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The folder itself holds a.csv, and folders 1, 2 and 3 are the three levels below it. Folder 4
// would be a fourth level, so e.csv must be missing from the result.
TEST(CollectReportFiles, SearchesThreeLevelsOfSubfoldersBelowTheFolder) {
  TempDir dir;
  dir.write("w/a.csv", "");
  dir.write("w/1/b.csv", "");
  dir.write("w/1/2/c.csv", "");
  dir.write("w/1/2/3/d.csv", "");
  dir.write("w/1/2/3/4/e.csv", "");
  std::vector<std::string> list;
  ASSERT_TRUE(collect_report_files(*system_file_system(), (dir.path() / "w").string(), 0, list));
  EXPECT_EQ(relative_sorted(list, dir.path() / "w"),
            (std::vector<std::string>{"1/2/3/d.csv", "1/2/c.csv", "1/b.csv", "a.csv"}));
}

// The rules apply to folders as well as files: a leading dot or a partial-download suffix on a
// folder leaves out everything below it. The dry-run folder is matched by its exact name, so
// "tallyhaven-dry-run-old" is still searched.
TEST(CollectReportFiles, LeavesOutHiddenEntriesTheDryRunFolderAndPartialDownloads) {
  TempDir dir;
  const char* left_out[] = {
      ".salesreport_202401.zip",
      ".hidden/salesreport_202402.zip",
      "tallyhaven-dry-run/report-google_sales-2024-01.txt",
      "salesreport_202401.zip.crdownload",
      "salesreport_202401.zip.gstmp",
      "salesreport_202401.zip.tmp",
      "salesreport_202401.zip.part",
      "salesreport_202401.zip.download",
      "unpacking.part/salesreport_202403.zip",
  };
  for (const char* name : left_out) dir.write(std::string("w/") + name, "x");
  dir.write("w/salesreport_202401.zip", "x");
  dir.write("w/salesreport_202401.zip.PART", "x");  // the suffixes are case-sensitive
  dir.write("w/tallyhaven-dry-run-old/a.csv", "x");
  std::vector<std::string> list;
  ASSERT_TRUE(collect_report_files(*system_file_system(), (dir.path() / "w").string(), 0, list));
  EXPECT_EQ(relative_sorted(list, dir.path() / "w"),
            (std::vector<std::string>{"salesreport_202401.zip", "salesreport_202401.zip.PART",
                                      "tallyhaven-dry-run-old/a.csv"}));
}

TEST(CollectReportFiles, FollowsLinksToFoldersAndTheDepthLimitEndsALoop) {
  TempDir dir;
  dir.write("w/a.csv", "");
  dir.write("elsewhere/b.csv", "");
  // This link points back to the folder that contains it, so following it without a limit would
  // never end.
  fs::create_directory_symlink(dir.path() / "w", dir.path() / "w" / "loop");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "w" / "linked");
  fs::create_symlink(dir.path() / "gone.csv", dir.path() / "w" / "dangling.csv");
  std::vector<std::string> list;
  ASSERT_TRUE(collect_report_files(*system_file_system(), (dir.path() / "w").string(), 0, list));
  std::vector<std::string> found = relative_sorted(list, dir.path() / "w");
  EXPECT_EQ(std::count(found.begin(), found.end(), "a.csv"), 1);
  // Each pass through the link uses up one level, so a.csv is found again at levels 1, 2 and 3,
  // the deepest being this path.
  EXPECT_EQ(std::count(found.begin(), found.end(), "loop/loop/loop/a.csv"), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), "linked/b.csv"), 1);
  // A dangling link is no folder, so it is listed like a file.
  EXPECT_EQ(std::count(found.begin(), found.end(), "dangling.csv"), 1);
  for (const auto& path : found) EXPECT_EQ(path.find("loop/loop/loop/loop"), std::string::npos);
}

// Both a missing folder and a plain file given as the folder are errors, reported as the path
// followed by the system's text for the failure.
TEST(CollectReportFiles, FolderThatCannotBeListed) {
  TempDir dir;
  std::string missing = (dir.path() / "nope").string();
  std::string file = dir.write("plain.csv", "x");
  std::vector<std::string> list;
  auto absent = collect_report_files(*system_file_system(), missing, 0, list);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), missing + ": No such file or directory");
  auto not_folder = collect_report_files(*system_file_system(), file, 0, list);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), file + ": Not a directory");
}

// Gives each test its own folder, state path, environment and client. The declaration order
// matters: `folder` and `state_path` are built from `dir`, and `client` needs `test` and `log` to
// exist already.
class WatchScan : public ::testing::Test {
 protected:
  TempDir dir;
  // Tests may point this at another spelling, a link or a missing folder before they scan.
  std::string folder = (dir.path() / "reports").string();
  // The parent folder is not created here, which lets a test check that a pass without a save path
  // leaves no trace of it.
  std::string state_path = (dir.path() / "state" / "collector-state.json").string();
  // Shared by the test, the fake agent and the backoff function, so the test can set answers and
  // read requests after the agent has been moved into the client.
  std::shared_ptr<AgentLog> log = std::make_shared<AgentLog>();
  testing::TestEnv test;
  IngestClient client = open_ingest_client(with_backoff(test.env, log), "https://ingest.test/", "tok",
                                           std::make_unique<FakeAgent>(log));
  // Passed to every scan() of the test and never reset by it; a test that needs a fresh start must
  // assign a new State.
  State state;
  std::string out, err;

  void SetUp() override { fs::create_directories(folder); }

  // Replaces the backoff function before the client is opened and returns the same environment, so
  // both steps fit into the initializer of `client`. The parameters hide the members of the same
  // name because a static function cannot reach those.
  static const Env& with_backoff(Env& env, const std::shared_ptr<AgentLog>& log) {
    env.backoff = testing::recording_sleeper(log);
    return env;
  }
  // What the console got while `step` ran.
  template <typename Step>
  auto capturing(Step step) {
    // The console keeps the text of the whole test, so the lengths before the step mark where its
    // own output starts. Each call overwrites `out` and `err`, which therefore describe the latest
    // step only.
    const std::size_t out_from = test.console->out_text().size();
    const std::size_t err_from = test.console->err_text().size();
    auto result = step();
    out = test.console->out_text().substr(out_from);
    err = test.console->err_text().substr(err_from);
    return result;
  }

  // Writes below "reports" whatever `folder` currently says, so a test that has changed `folder`
  // still reaches the original files.
  std::string put(const std::string& relative, const std::string& bytes) {
    return dir.write("reports/" + relative, bytes);
  }
  // The key under which the state remembers a file: its path with links and "." parts resolved.
  // The file must exist when this is called, since fs::canonical throws otherwise.
  std::string key(const std::string& relative) {
    return fs::canonical(fs::path(folder) / relative).string();
  }
  // A store that writes to `save`, or without it one that only keeps the
  // entries in memory, as a dry run does.
  std::unique_ptr<StateStore> store_for(const std::optional<std::string>& save) {
    // The path is handed over in both cases; it is the last argument that decides whether anything
    // is written.
    return std::make_unique<StateStore>(test.env, save.value_or(state_path), save.has_value());
  }
  // Each call gets a new store but the same `state`. The store is gone when this returns, so
  // checks of the disk see what a finished run leaves behind.
  std::expected<WatchScanResult, IngestError> scan(const std::optional<std::string>& save) {
    auto store = store_for(save);
    return capturing([&] { return scan_watch_folder(test.env, client, folder, state, *store); });
  }
  // The state file as the run's end leaves it: what the pass appended to the
  // log, folded in.
  std::string state_file_after_fold() {
    // On failure the error text takes the place of the file's content, so the comparison in the
    // test fails and shows the reason.
    auto folded = fold_state(*test.env.files, state_path);
    if (!folded) return folded.error();
    auto bytes = testing::read_whole_file(state_path);
    return bytes ? *bytes : bytes.error();
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : log->requests) out.push_back(r.url);
    return out;
  }
};

// Ends in "?" so that a test can append the query it expects.
const char* const kReportUrl = "https://ingest.test/api/ingest/v1/report?";

// Three files without an answer, one after the other, end the pass. Files 4 and 5 are then never
// tried, and the stop line counts all five reports as left, because the first three were not
// stored either; zz-notes.txt is no report and is not counted.
TEST_F(WatchScan, ThreeUnansweredUploadsInARowEndThePassWithOneLine) {
  for (const char* name : {"salesreport_202401.csv", "salesreport_202402.csv", "salesreport_202403.csv",
                           "salesreport_202404.csv", "salesreport_202405.csv", "zz-notes.txt"}) {
    // The name doubles as the content, which gives every file its own digest.
    put(name, name);
  }
  // This single entry serves all nine requests.
  log->answers = {testing::send_failure("Connection refused")};
  auto result = scan(state_path);
  ASSERT_TRUE(result);
  EXPECT_EQ(log->requests.size(), 9u);  // three files, three tries each
  const std::string stop =
      "TallyHaven ingest service gave no answer for 3 files in a row; stopped with 5 file(s) left for the "
      "next run";
  // One error for each of the three failed files, then the stop line as the fourth.
  ASSERT_EQ(result->errors.size(), 4u);
  EXPECT_TRUE(result->errors[0].starts_with("salesreport_202401.csv: POST /api/ingest/v1/report: network: "))
      << result->errors[0];
  EXPECT_EQ(result->errors[3], stop);
  // The stop line is printed as "error: " with a colon, while errors of single files are printed
  // as "error " and the file's name.
  EXPECT_TRUE(err.ends_with("  error: " + stop + "\n")) << err;
  EXPECT_EQ(out, "");
  EXPECT_TRUE(state.pushed_files.empty());
}

// The stop line counts what the next pass would still send: new and
// changed files, the three that failed among them, not the unchanged ones
// around them.
TEST_F(WatchScan, TheStopLineCountsOnlyTheFilesStillToSend) {
  enum class File { New, Changed, Unchanged };
  using enum File;
  // In the second case New, Changed and New fail, and one more New follows after the stop, which
  // makes 4. In the third the first three fail, and Changed, New and New remain, which makes 6.
  const struct {
    std::vector<File> files;
    const char* left;
  } cases[] = {
      {{Unchanged, New, New, New, Unchanged, Unchanged}, "3 file(s)"},
      {{Unchanged, New, Changed, New, Unchanged, New, Unchanged}, "4 file(s)"},
      {{New, New, New, Unchanged, Changed, New, Unchanged, New}, "6 file(s)"},
  };
  log->answers = {testing::send_failure("Connection refused")};
  for (const auto& c : cases) {
    // Every case starts with an empty folder and an empty state, since reports left over from the
    // previous case would be counted too.
    fs::remove_all(folder);
    fs::create_directories(folder);
    state = State{};
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // The zero padding makes the names valid months, 01 for the first file, and keeps their
      // sorted order the same as the order in the case.
      const std::string name = "salesreport_2023" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ".csv";
      put(name, name);
      // A digest of other bytes makes the file look changed since it was pushed. The next line
      // uses the digest of the name, which is the file's real content, so that file looks
      // unchanged.
      if (c.files[i] == Changed) state.pushed_files[key(name)] = sha256_hex("before");
      if (c.files[i] == Unchanged) state.pushed_files[key(name)] = sha256_hex(name);
    }
    put("notes.txt", "not a report");
    auto result = scan(std::nullopt);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->errors.empty());
    EXPECT_EQ(result->errors.back(), "TallyHaven ingest service gave no answer for 3 files in a row; stopped with " +
                                         std::string(c.left) + " left for the next run");
  }
}

// The stored third file sets the count of unanswered files back to zero, so files 4 and 5 only
// bring it to two and the pass reaches its end.
TEST_F(WatchScan, AnAnsweredUploadBetweenUnansweredOnesKeepsThePassGoing) {
  for (const char* name : {"salesreport_202401.csv", "salesreport_202402.csv", "salesreport_202403.csv",
                           "salesreport_202404.csv", "salesreport_202405.csv"}) {
    put(name, name);
  }
  const SendOutcome dead = testing::send_failure("Connection refused");
  // Three tries per file: files 1, 2, 4 and 5 get no answer, file 3 is stored.
  log->answers = {dead, dead, dead, dead, dead, dead, answer(200, R"({"status":"stored"})"),
                  dead, dead, dead, dead, dead, dead};
  auto result = scan(std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pushed, 1u);
  // Four failed files and no stop line, which would have been a fifth error.
  EXPECT_EQ(result->errors.size(), 4u);
  // Six tries for files 1 and 2, one for file 3 and six for files 4 and 5.
  EXPECT_EQ(log->requests.size(), 13u);
}

TEST_F(WatchScan, NewReportIsUploadedRecordedAndSaved) {
  put("salesreport_202401.csv", "a,b\n1,2\n");
  put("notes.txt", "not a report");
  log->answers = {answer(200, R"({"status":"stored","rows":1})")};
  auto result = scan(state_path);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pushed, 1u);
  EXPECT_EQ(result->unchanged, 0u);
  EXPECT_EQ(result->skipped, 1u);
  EXPECT_TRUE(result->errors.empty());
  // Skipped files are listed on standard output and do not count as errors. notes.txt comes first
  // because files are visited in sorted order.
  EXPECT_EQ(out,
            "  skip notes.txt: not a Google Play salesreport_/earnings_ file (use `push --kind "
            "--period`)\n"
            "  salesreport_202401.csv \u2192 google_sales 2024-01: stored\n");
  EXPECT_EQ(err, "");
  ASSERT_EQ(log->requests.size(), 1u);
  const auto& sent = log->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, std::string(kReportUrl) +
                          "kind=google_sales&period=2024-01&filename=salesreport_202401.csv");
  EXPECT_EQ(sent.body, "a,b\n1,2\n");
  // Only the presence of this header is checked, so other headers and their order do not matter.
  bool csv_type = std::any_of(sent.headers.begin(), sent.headers.end(), [](const HttpHeader& h) {
    return h.name == "Content-Type" && h.value == "text/csv; charset=utf-8";
  });
  EXPECT_TRUE(csv_type);
  State expected;
  expected.pushed_files[key("salesreport_202401.csv")] = sha256_hex("a,b\n1,2\n");
  EXPECT_EQ(state, expected);
  // Comparing the whole text also shows that the skipped file left no entry.
  EXPECT_EQ(state_file_after_fold(), state_text(expected));
}

TEST_F(WatchScan, ComparesFilesByContentUnderTheirCanonicalPath) {
  // Content here is a short tag, which lets the request bodies below tell which file and version
  // was sent.
  put("salesreport_202401.csv", "v1");
  put("earnings_202401_9.csv", "e1");
  ASSERT_TRUE(scan(std::nullopt));
  ASSERT_EQ(log->requests.size(), 2u);

  // Rewritten with the same bytes, and reached through another spelling of
  // the folder: unchanged.
  put("salesreport_202401.csv", "v1");
  // The spelling changes, but the canonical keys do not, so both files are found in the state
  // again.
  folder += "/./";
  auto again = scan(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, 2u);
  EXPECT_EQ(again->pushed, 0u);
  EXPECT_EQ(log->requests.size(), 2u);
  EXPECT_EQ(out, "");

  // Changed bytes, and a moved file: both sent again.
  put("salesreport_202401.csv", "v2");
  fs::create_directory(fs::path(folder) / "old");
  // The bytes stay the same, but the new path has no entry in the state, so the file counts as
  // new.
  fs::rename(fs::path(folder) / "earnings_202401_9.csv",
             fs::path(folder) / "old" / "earnings_202401_9.csv");
  auto changed = scan(std::nullopt);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->pushed, 2u);
  ASSERT_EQ(log->requests.size(), 4u);
  // "old/earnings_202401_9.csv" sorts before "salesreport_202401.csv", so the moved file is
  // request 2 and the changed one is request 3.
  EXPECT_EQ(log->requests[3].body, "v2");
  EXPECT_EQ(state.pushed_files.at(key("salesreport_202401.csv")), sha256_hex("v2"));
  // The three entries are the sales report and the earnings file under both its old and its new
  // path.
  EXPECT_EQ(state.pushed_files.size(), 3u);  // entries are never removed
}

// A first pass through the link and a second through the real folder must agree on the key;
// otherwise the same report would be uploaded twice.
TEST_F(WatchScan, AFolderReachedThroughALinkKeysItsFilesByTheirRealPath) {
  put("salesreport_202401.csv", "v1");
  const std::string real_folder = folder;
  folder = (dir.path() / "alias").string();
  fs::create_directory_symlink(real_folder, folder);
  ASSERT_TRUE(scan(std::nullopt));
  EXPECT_EQ(state.pushed_files.begin()->first,
            fs::canonical(fs::path(real_folder) / "salesreport_202401.csv").string());

  folder = real_folder;
  auto again = scan(std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, 1u);
  EXPECT_EQ(log->requests.size(), 1u);
}

// Compared as plain text, "a-b/" would come before "a/", because "-" sorts before "/". Comparing
// one path component at a time puts "a" before "a-b", so both files under "a" are sent first.
TEST_F(WatchScan, PathsAreVisitedComponentByComponent) {
  put("a-b/salesreport_202402.csv", "2");
  put("a/salesreport_202401.csv", "1");
  put("a/z/earnings_202403_1.csv", "3");
  ASSERT_TRUE(scan(std::nullopt));
  ASSERT_EQ(log->requests.size(), 3u);
  EXPECT_EQ(log->requests[0].body, "1");
  EXPECT_EQ(log->requests[1].body, "3");
  EXPECT_EQ(log->requests[2].body, "2");
}

// Three outcomes in one pass: a zip that cannot be unpacked, an upload the service refuses, and an
// empty report that is stored. Neither failure stops the files after it.
TEST_F(WatchScan, AFailedFileIsCountedAndThePassGoesOn) {
  put("earnings_202401_1.zip", testing::zip_bytes({{"a.csv", "1"}, {"b.csv", "2"}}));
  put("salesreport_202401.csv", "refused");
  put("salesreport_202402.csv", "");
  // The zip fails before anything is sent, so the first answer goes to the second file. The
  // refusal is not tried again, which leaves the second answer for the third file.
  log->answers = {answer(400, R"({"error":"bad_period","message":"period not open"})"),
                  answer(200, R"({"status":"stored"})")};
  auto result = scan(state_path);
  ASSERT_TRUE(result);
  // The zip's name appears twice: once from the pass, which puts the file before each error, and
  // once from the reader's own message.
  EXPECT_EQ(result->errors,
            (std::vector<std::string>{
                "earnings_202401_1.zip: earnings_202401_1.zip: the zip has 2 CSV files (a.csv, "
                "b.csv); unzip it and push them one by one",
                "salesreport_202401.csv: POST /api/ingest/v1/report: HTTP 400 bad_period: period "
                "not open"}));
  EXPECT_EQ(err, "  error " + result->errors[0] + "\n  error " + result->errors[1] + "\n");
  EXPECT_EQ(result->pushed, 1u);
  // An empty report is still sent.
  ASSERT_EQ(log->requests.size(), 2u);
  EXPECT_EQ(log->requests[1].body, "");
  // Failed files get no entry, so a later pass tries them again.
  EXPECT_EQ(state.pushed_files.size(), 1u);
  EXPECT_TRUE(state.pushed_files.contains(key("salesreport_202402.csv")));
}

// Unlike a refused report, a 401 makes the whole pass return an error. The third file is not sent,
// although an answer is scripted for it, and the first upload is already on disk by then.
TEST_F(WatchScan, UnauthorizedEndsThePassAndKeepsWhatWasSavedBeforeIt) {
  put("salesreport_202401.csv", "1");
  put("salesreport_202402.csv", "2");
  put("salesreport_202403.csv", "3");
  log->answers = {answer(200), answer(401), answer(200)};
  auto result = scan(state_path);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_EQ(log->requests.size(), 2u);
  State on_disk;
  on_disk.pushed_files[key("salesreport_202401.csv")] = sha256_hex("1");
  EXPECT_EQ(state_file_after_fold(), state_text(on_disk));
  EXPECT_EQ(out, "  salesreport_202401.csv \u2192 google_sales 2024-01: ok\n");
}

// The first pass only remembers its two uploads in memory and does not even create the state
// folder. The second pass has a save path and finds one file changed.
TEST_F(WatchScan, StateIsSavedAfterEachUploadAndOnlyWithASavePath) {
  put("salesreport_202401.csv", "1");
  put("salesreport_202402.csv", "2");
  ASSERT_TRUE(scan(std::nullopt));
  EXPECT_FALSE(fs::exists(state_path));
  EXPECT_FALSE(fs::exists(fs::path(state_path).parent_path()));

  put("salesreport_202402.csv", "2b");
  ASSERT_TRUE(scan(state_path));
  // Both files are still remembered in memory, one entry from each pass's latest upload.
  EXPECT_EQ(state.pushed_files.size(), 2u);
  // Only what was remembered with a save path reaches the disk: the entry
  // of the pass without one stays in memory.
  State saved;
  saved.pushed_files[key("salesreport_202402.csv")] = sha256_hex("2b");
  EXPECT_EQ(state_file_after_fold(), state_text(saved));
}

TEST_F(WatchScan, ASaveFailureWarnsAndChangesNoCount) {
  put("salesreport_202401.csv", "1");
  // An ordinary file stands where the state folder would have to be, so the folder cannot be
  // created.
  std::string blocker = dir.write("blocker", "");
  auto result = scan(blocker + "/state.json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pushed, 1u);
  EXPECT_TRUE(result->errors.empty());
  // A result of 0 from rfind with start 0 means that the text begins with the warning.
  EXPECT_EQ(err.rfind("warning: state dir " + blocker + ": ", 0), 0u) << err;
  // The upload is remembered in memory even though it could not be written, so later passes with
  // the same state do not send it again.
  EXPECT_EQ(state.pushed_files.size(), 1u);
}

// A folder that cannot be listed is an error of the whole pass, not one entry in the list of
// errors, and it must not look like an authorization failure.
TEST_F(WatchScan, AFolderThatCannotBeListedEndsThePass) {
  folder = (dir.path() / "missing").string();
  auto result = scan(state_path);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().is_unauthorized());
  EXPECT_EQ(result.error().message, folder + ": No such file or directory");
}

TEST_F(WatchScan, AFileThatCannotBeReadIsACountedError) {
  // A socket has a report's name but cannot be opened for reading.
  std::string path = (fs::path(folder) / "salesreport_202401.csv").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The space for a socket path is small and fixed. Being strictly shorter leaves at least one
  // zero from the initialization above as the terminator.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  put("salesreport_202402.csv", "2");
  auto result = scan(state_path);
  ::close(fd);
  ASSERT_TRUE(result);
  // The error names the file and the failure, and the readable report after it is still pushed.
  EXPECT_EQ(result->errors,
            std::vector<std::string>{"salesreport_202401.csv: No such device or address"});
  EXPECT_EQ(err, "  error salesreport_202401.csv: No such device or address\n");
  EXPECT_EQ(result->pushed, 1u);
}

// The name is checked before the file is opened: notes.txt is skipped without anyone noticing that
// its target is missing, while the link with a report's name is opened and fails. With no target
// to resolve, the error uses the name of the link.
TEST_F(WatchScan, ADanglingLinkIsSkippedOrACountedErrorByItsName) {
  fs::create_symlink(dir.path() / "gone.csv", fs::path(folder) / "salesreport_202401.csv");
  fs::create_symlink(dir.path() / "gone.txt", fs::path(folder) / "notes.txt");
  auto result = scan(state_path);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->skipped, 1u);
  EXPECT_EQ(result->errors,
            std::vector<std::string>{"salesreport_202401.csv: No such file or directory"});
  EXPECT_EQ(err, "  error salesreport_202401.csv: No such file or directory\n");
  EXPECT_TRUE(log->requests.empty());
}

TEST_F(WatchScan, NamesAndKeysThatAreNotUnicodeAreShownWithReplacements) {
  // The stray byte stands where the last digit of the month should be, so the name does not match
  // a report and the file is skipped.
  put("salesreport_20240\xff.csv", "x");
  put("caf\xe9/salesreport_202401.csv", "y");
  auto result = scan(std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->skipped, 1u);
  EXPECT_NE(out.find("  skip salesreport_20240\uFFFD.csv: "), std::string::npos) << out;
  ASSERT_EQ(state.pushed_files.size(), 1u);
  const std::string& recorded = state.pushed_files.begin()->first;
  // The tail is 29 bytes long: 3 for "caf", 3 for the replacement character in UTF-8, 1 for the
  // slash and 22 for the file name. The recorded key thus differs from the raw path on disk.
  EXPECT_EQ(recorded.substr(recorded.size() - 29), "caf\uFFFD/salesreport_202401.csv");
}

// The folder is printed as it was given, with "~" left alone, and the number of errors is the
// length of the list.
TEST(WatchSummaryLine, CountsSeparatedByMiddleDots) {
  WatchScanResult result;
  result.pushed = 2;
  result.unchanged = 10;
  result.skipped = 1;
  result.errors = {"a", "b", "c"};
  EXPECT_EQ(
      watch_summary_line("~/Downloads/play", result),
      "watch ~/Downloads/play: pushed 2 \u00B7 unchanged 10 \u00B7 skipped 1 \u00B7 errors 3\n");
}

// An interval of 2 is waited out as two pauses of one minute. The first pass sends the file, the
// second pause changes it, the second pass sends it again, and the fourth pause removes the
// folder, so the third pass fails and ends the watch.
TEST_F(WatchScan, RepeatedPassesPauseAndSeeChangesUntilAPassFails) {
  put("salesreport_202401.csv", "1");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  *test.now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  int pauses = 0;
  // Stands in for real waiting: it moves the test's clock on by 60 seconds per call and changes
  // the folder at chosen points between passes.
  test.env.pause = [&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms, std::chrono::minutes(1));
    *test.now += 60;
    ++pauses;
    if (pauses == 2) put("salesreport_202401.csv", "2");
    if (pauses == 4) fs::remove_all(folder);
  };
  // One store serves all passes of the watch; watch_passes is not given the fixture's `state`.
  auto store = store_for(std::nullopt);
  auto result = capturing([&] { return watch_passes(test.env, client, folder, 2, *store); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, folder + ": No such file or directory");
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(log->requests.size(), 2u);
  const std::string dot = " \u00B7 ";
  // Each summary of a repeating watch starts with the local time it ended.
  const auto one_sent = [&](const std::string& when) {
    return "  salesreport_202401.csv \u2192 google_sales 2024-01: ok\n" + when + " watch " + folder +
           ": pushed 1" + dot + "unchanged 0" + dot + "skipped 0" + dot + "errors 0\n";
  };
  // Two pauses of 60 seconds separate the summaries, hence 22:13:20 and 22:15:20. The failed third
  // pass prints no summary.
  EXPECT_EQ(out, one_sent("2023-11-14 22:13:20") + one_sent("2023-11-14 22:15:20"));
}

// A pass stopped by a long wait the ingest service asked for ends with it:
// the next pass, minutes later, asks again.
TEST_F(WatchScan, EachPassOfARepeatingWatchAsksTheIngestServiceAfresh) {
  put("salesreport_202401.csv", "1");
  // The first pass gets the request to wait an hour, and the second, one pause later, gets the
  // stored answer. If the wait carried over, the second request would never be made.
  log->answers = {answer(429, "slow down", {{"Retry-After", "3600"}}), answer(200, R"({"status":"stored"})")};
  int pauses = 0;
  test.env.pause = [&](std::chrono::milliseconds) {
    // The first pause lets the second pass run; the second removes the folder so that the third
    // pass fails and the watch returns.
    if (++pauses == 2) fs::remove_all(folder);
  };
  auto store = store_for(std::nullopt);
  auto result = capturing([&] { return watch_passes(test.env, client, folder, 1, *store); });
  ASSERT_FALSE(result);
  EXPECT_EQ(log->requests.size(), 2u);
  EXPECT_NE(err.find("TallyHaven ingest service asked to wait 3600 s before the next request"), std::string::npos)
      << err;
  EXPECT_NE(out.find("  salesreport_202401.csv \u2192 google_sales 2024-01: stored\n"), std::string::npos) << out;
}

TEST_F(WatchScan, OnePassWithoutEveryOrWithZero) {
  put("salesreport_202401.csv", "1");
  // There is no month 13, so this file is skipped in spite of its prefix.
  put("salesreport_202413.csv", "1");
  // A missing interval and an interval of 0 mean the same: one pass, no pause, and the result of
  // that pass is returned.
  for (std::optional<std::uint64_t> every :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    int pauses = 0;
    test.env.pause = [&](std::chrono::milliseconds) { ++pauses; };
    auto store = store_for(std::nullopt);
    auto result = capturing([&] { return watch_passes(test.env, client, folder, every, *store); });
    ASSERT_TRUE(result);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(result->skipped, 1u);
    // Only the start of the summary is checked, since a single pass is the case without a time in
    // front of "watch".
    EXPECT_NE(out.find("watch " + folder + ": "), std::string::npos);
  }
}

}  // namespace
}  // namespace tallyhaven
