// `push` from end to end: the real program against a local HTTPS ingest
// server, and in dry run against nothing at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/file_bytes.h"
#include "files/report_fixtures.h"
#include "sink/ingest.h"
#include "support/e2e_env.h"
#include "support/https_server.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RunResult;

// Each test lays out files and a configuration, runs the real binary, then compares exit status,
// standard output, standard error and whatever reached the server or the dry-run folder. The
// PushE2e fixture shares one server and one environment: its SetUp points the configuration at the
// server, answer_with scripts the replies, and push runs the command, so replies have to be
// scripted before push is called. Tests outside the fixture build their own environment because
// they need a different certificate, configuration or set of files, or no server at all.
constexpr const char* kReportPath = "/api/ingest/v1/report";
// CRLF line ends, a two-byte UTF-8 letter and doubled quotes make any rewriting on the way
// visible, because the tests compare the payload byte for byte.
const std::string kCsv = "Date,Units,Caf\xC3\xA9\r\n2024-05-01,3,\"a \"\"b\"\"\"\r\n";

class PushE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is deliberate: the request targets expected below start with a single
    // slash, so joining server and path must not double it.
    env_.write_config("server = \"" + server_.url() + "/\"\ntoken = \"t0ken-abc\"\n");
    env_.write_work_file("in/Sales May.csv", kCsv);
  }
  // The extra arguments go after the fixed ones. The colon in the period has to be escaped in a
  // URL and replaced in a file name, and both forms are checked in this file.
  RunResult push(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"push", "in/Sales May.csv", "--kind", "apple_finance", "--period", "2024-05:ZZ"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env_.run(args);
  }
  // One scripted answer also serves the retries: the 503 test scripts a single reply and expects
  // three requests that end in that same 503.
  void answer_with(std::vector<Answer> answers) { server_.script("POST", kReportPath, std::move(answers)); }

  HttpsServer server_;
  E2eEnv env_;
};

TEST_F(PushE2e, SendsTheReportWithTheTokenAndShowsTheAnswer) {
  answer_with({json_answer(200, R"({"rows":12,"status":"stored","warnings":["late",{"line":3}]})")});
  RunResult r = push({"--filename", "Fin \xC3\xA9.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "apple_finance 2024-05:ZZ: stored (rows 12) warnings: [\"late\",{\"line\":3}]\n");
  EXPECT_EQ(r.err, "");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  // The --filename value replaces the file's own name, and the query is percent-encoded byte by
  // byte: the colon becomes %3A, the space %20, and the two bytes of the accented letter %C3%A9.
  EXPECT_EQ(sent.target, "/api/ingest/v1/report?kind=apple_finance&period=2024-05%3AZZ&filename=Fin%20%C3%A9.csv");
  EXPECT_EQ(sent.header("Authorization"), "Bearer t0ken-abc");
  EXPECT_EQ(sent.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(sent.header("User-Agent"), "tallyhaven-collect/0.2.0");
  EXPECT_EQ(sent.body, kCsv);
  EXPECT_FALSE(fs::exists(env_.work() / "tallyhaven-dry-run"));
}

TEST_F(PushE2e, SendsUnpackedContentUnderTheEntryName) {
  // The junk entry comes first, so simply taking the first entry would send the wrong bytes. The
  // name sent is the entry's last path component: 2024/x.csv becomes x.csv.
  env_.write_work_file("in/r.zip", testing::zip_bytes({{"__MACOSX/._x.csv", "junk"}, {"2024/x.csv", kCsv}}));
  answer_with({json_answer(200, R"({"status":"stored"})")});
  RunResult r = env_.run({"push", "in/r.zip", "--kind", "google_sales", "--period", "2024-05"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "google_sales 2024-05: stored (rows -)\n");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/api/ingest/v1/report?kind=google_sales&period=2024-05&filename=x.csv");
  EXPECT_EQ(server_.requests()[0].body, kCsv);
}

TEST_F(PushE2e, ResultLineFollowsTheAnswer) {
  // A status that is absent or not a string is shown as "ok". Rows appear only as a non-negative
  // integer: 0 is shown, while -1, "7" and 2.5 become "-". Empty or non-array warnings add
  // nothing, and an HTML or bodyless 2xx reply still counts as success.
  const std::pair<Answer, std::string> cases[] = {
      {json_answer(200, R"({"status":"ok"})"), "ok (rows -)"},
      {json_answer(201, R"({"rows":0,"warnings":[]})"), "ok (rows 0)"},
      {json_answer(200, R"({"status":"queued","rows":-1,"warnings":{}})"), "queued (rows -)"},
      {json_answer(200, R"({"status":5,"rows":"7","warnings":"w"})"), "ok (rows -)"},
      {json_answer(200, R"({"rows":2.5})"), "ok (rows -)"},
      {testing::answer(200, "<html>thanks</html>", {{"Content-Type", "text/html"}}), "ok (rows -)"},
      {testing::answer(204), "ok (rows -)"},
  };
  for (const auto& [reply, shown] : cases) {
    SCOPED_TRACE(shown);
    answer_with({reply});
    RunResult r = push();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "apple_finance 2024-05:ZZ: " + shown + "\n");
  }
}

TEST_F(PushE2e, RefusedTokenStopsWithExitThree) {
  answer_with({json_answer(401, R"({"error":"revoked"})")});
  RunResult r = push();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("error: ") + kUnauthorizedText + "\n");
  // A single request shows that a 401 is not retried, since the same token would only be refused
  // again.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(PushE2e, ServiceRefusalIsShownWithExitOne) {
  answer_with({json_answer(400, R"({"error":"bad_period","message":"period not open"})")});
  RunResult r = push();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The line names the path without its query, then joins the error and message fields of the JSON
  // answer.
  EXPECT_EQ(r.err, "error: POST /api/ingest/v1/report: HTTP 400 bad_period: period not open\n");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(PushE2e, ServerErrorsAreTriedThreeTimes) {
  // Retry-After: 0 asks for the next try at once, so the test does not sit through pauses.
  answer_with({testing::answer(503, "busy", {{"Retry-After", "0"}})});
  RunResult r = push();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: POST /api/ingest/v1/report: HTTP 503 busy\n");
  EXPECT_EQ(server_.requests().size(), 3u);

  // The server keeps recording across runs, so without this the three requests above would be
  // added to the two expected below.
  server_.clear_requests();
  answer_with({testing::answer(502, "", {{"Retry-After", "0"}}), json_answer(200, R"({"status":"stored"})")});
  r = push();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "apple_finance 2024-05:ZZ: stored (rows -)\n");
  EXPECT_EQ(server_.requests().size(), 2u);
  // The retry must carry the whole body again, not what was left after the first try.
  EXPECT_EQ(server_.requests()[1].body, kCsv);
}

// Transport failures are retried like 5xx answers; the end-to-end build
// skips the back-off pauses between the three tries.
TEST_F(PushE2e, AnswerOverTheLimitIsATransportFailure) {
  // The two quotes bring 4,194,304 letters to 4,194,306 bytes and make the body a valid JSON
  // string, so its size is what fails and not its syntax.
  answer_with({json_answer(200, "\"" + std::string(4 * 1024 * 1024, 'x') + "\"")});
  RunResult r = push();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: POST /api/ingest/v1/report: network: ")) << r.err;
  EXPECT_EQ(r.err.find("kind="), std::string::npos);
  EXPECT_EQ(server_.requests().size(), 3u);
}

// The certificate has to be rejected during the TLS handshake, before any HTTP is written. An
// empty request list therefore also means that the Authorization header never left the program.
TEST(PushE2eTls, UntrustedServerGetsNothing) {
  HttpsServer untrusted(testing::ServerCert::untrusted);
  E2eEnv env;
  env.write_config("server = \"" + untrusted.url() + "\"\ntoken = \"t0ken-abc\"\n");
  env.write_work_file("s.csv", kCsv);
  RunResult r = env.run({"push", "s.csv", "--kind", "google_sales", "--period", "2024-05"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: POST /api/ingest/v1/report: network: ")) << r.err;
  EXPECT_EQ(r.err.find("t0ken"), std::string::npos);
  EXPECT_TRUE(untrusted.requests().empty());
}

// Keying by file name makes the comparison independent of directory order and lets one equality
// check catch missing, extra and changed files. It reads one level only, and a folder that does
// not exist throws instead of passing as empty.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testing::read_whole_file(entry.path().string()).value();
  }
  return files;
}

TEST(PushE2eDryRun, RecordsThePayloadWithoutATokenOrServer) {
  E2eEnv env;
  // The .invalid domain is reserved and never resolves, so a run that tried to reach the server
  // could not succeed.
  env.write_config("server = \"https://ingest.invalid/\"\n");
  env.write_work_file("in/sales.csv.gz", testing::gzip_bytes(kCsv));
  // Two leftovers with different fates: requests.jsonl is started afresh by the new run, while the
  // unrelated older.txt must survive.
  env.write_work_file("tallyhaven-dry-run/requests.jsonl", "{\"from\":\"an earlier run\"}\n");
  env.write_work_file("tallyhaven-dry-run/older.txt", "kept");

  RunResult r = env.run({"--dry-run", "push", "in/sales.csv.gz", "--kind", "apple_finance", "--period", "2024-05:ZZ"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
            "apple_finance 2024-05:ZZ: dry_run (rows -)\n");
  EXPECT_EQ(r.err, "");
  // The payload is recorded unpacked, so bytes is 42, the length of kCsv, and the filename loses
  // its .gz. The period's colon turns into an underscore in the file name but stays %3A in the
  // recorded path.
  const std::map<std::string, std::string> want = {
      {"older.txt", "kept"},
      {"report-apple_finance-2024-05_ZZ.txt", kCsv},
      {"requests.jsonl",
       "{\"bytes\":" + std::to_string(kCsv.size()) +
           R"(,"content_type":"text/csv; charset=utf-8","file":"report-apple_finance-2024-05_ZZ.txt","method":"POST","path":"/api/ingest/v1/report?kind=apple_finance&period=2024-05%3AZZ&filename=sales.csv"})"
           "\n"},
  };
  EXPECT_EQ(folder_contents(env.work() / "tallyhaven-dry-run"), want);

  // The same configuration without --dry-run has no token to send.
  RunResult real = env.run({"push", "in/sales.csv.gz", "--kind", "apple_finance", "--period", "2024-05:ZZ"});
  EXPECT_EQ(real.status, 2);
  EXPECT_EQ(real.out, "");
  EXPECT_EQ(real.err,
            "error: config: no `token` or `token_file` (create one in TallyHaven \u2192 Settings \u2192 "
            "Connections)\n");
}

TEST(PushE2eDryRun, KeepsTheTokenAndServerOutOfTheFolder) {
  E2eEnv env;
  env.write_config("server = \"https://secret-host.example\"\ntoken = \"t0ken-secret\"\n");
  env.write_work_file("s.csv", "a\n");
  // Here --dry-run follows the subcommand, while the other dry runs put it first; both positions
  // have to work.
  RunResult r = env.run({"push", "s.csv", "--dry-run", "--kind", "tallyhaven_csv", "--period", "2024-05-01"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [name, bytes] : folder_contents(env.work() / "tallyhaven-dry-run")) {
    EXPECT_EQ(bytes.find("t0ken-secret"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("secret-host"), std::string::npos) << name;
  }
  EXPECT_EQ(r.out.find("t0ken-secret"), std::string::npos);
}

TEST(PushE2eDryRun, FolderThatCannotBeMadeRejectsTheRun) {
  E2eEnv env;
  // An empty configuration is enough for a dry run to get as far as making its folder, so the
  // failure below comes from the folder alone.
  env.write_config("");
  env.write_work_file("s.csv", "a\n");
  env.write_work_file("tallyhaven-dry-run", "a file in the way");
  RunResult r = env.run({"--dry-run", "push", "s.csv", "--kind", "google_sales", "--period", "2024-05"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n");
  EXPECT_TRUE(r.err.starts_with("error: dry-run dir tallyhaven-dry-run: ")) << r.err;
}

TEST(PushE2eFiles, UnreadableOrEmptyFilesFailWithExitOne) {
  HttpsServer server;
  E2eEnv env;
  env.write_config("server = \"" + server.url() + "\"\ntoken = \"t\"\n");
  env.write_work_file("empty.csv", "");
  env.write_work_file("nothing.csv.gz", testing::gzip_bytes(""));
  // A gzip header takes at least 10 bytes, so 12 bytes still look like gzip but end inside the
  // compressed data. The file before it is the opposite case: complete and not empty on disk, yet
  // empty once unpacked.
  env.write_work_file("cut.csv.gz", testing::gzip_bytes(kCsv).substr(0, 12));
  const std::pair<std::string, std::string> cases[] = {
      {"empty.csv", "error: empty.csv: file is empty\n"},
      {"nothing.csv.gz", "error: nothing.csv.gz: file is empty\n"},
      {"cut.csv.gz", "error: cut.csv.gz: gunzip: unexpected end of compressed data\n"},
      {"no/such.csv", "error: no/such.csv: No such file or directory\n"},
  };
  for (const auto& [file, err] : cases) {
    RunResult r = env.run({"push", file, "--kind", "google_sales", "--period", "2024-05"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, so it covers all four files: each must fail before anything is
  // sent.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tallyhaven
