// Whatever a file or a server hands the program, a run ends in the designed
// error or success: never a crash, a hang or a silent success. One table per
// family; each row is a reproducer with its exact line and exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/p8_keys.h"
#include "support/raw_tls_server.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RunResult;

// The result is valid JSON of twice `depth` bytes: `nested_arrays(3)` gives `[[[]]]`. Brackets
// that match matter, since a parser that refuses it must do so for its depth and not for a syntax
// error.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One run of the program with its complete expected result. The rows are aggregates, so the order
// of the fields is the order in the tables; `out` comes last so that a row expecting no output can
// leave it off.
struct Row {
  const char* what;
  // Prepares the run in `env` (files, config) and returns its arguments.
  std::function<std::vector<std::string>(E2eEnv& env, const std::string& server)> setup;
  // The tables use 2 where the configuration or a credential file is refused, 1 where an input
  // fails, and 0 where the run goes on in spite of the trouble.
  int status;
  std::string err;  // exact; "{w}" stands for the working folder, "{h}" for HOME
  // Leaving this out is still an expectation: standard output must then be empty.
  std::string out = "";
};

// Turns the marks of an expected text into the paths of this run, which are known only once `env`
// exists.
std::string expand(std::string text, const E2eEnv& env) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{w}", env.work().string()},
                             std::pair<std::string, std::string>{"{h}", env.home().string()}}) {
    // Each search starts again at the front, so repeated marks are all replaced, as the two `{h}`
    // in the row whose state file is a folder need. The loop ends because the value doesn't hold
    // its own mark.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

// A plain open of a FIFO for reading blocks until a writer comes, so a program that doesn't look
// at the file type first would hang. The parent folders are made here, which lets a row place the
// FIFO in a folder that doesn't exist yet.
void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Mode 0600 lets the program open the FIFO, so a refusal comes from the file type and not from
  // permissions. A failed ASSERT leaves this helper but not its caller, which goes on to run the
  // program.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// `more` goes last because TOML counts keys after a `[table]` header as part of that table;
// `server` and `token` have to stand before any such header.
std::string config_for(const std::string& server, const std::string& more = "") {
  return "server = \"" + server + "\"\ntoken = \"t0ken\"\n" + more;
}

// Each row gets its own server and its own folders, so no state file, config or recorded request
// passes from one row to the next.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpsServer server;
    // A report gets an answer of its own with status `stored`, which the row that really pushes
    // expects in its output; the other ingest paths share the `ok` below.
    server.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored","rows":1})")});
    server.script_prefix("POST", "/api/ingest/v1/", {json_answer(200, R"({"status":"ok"})")});
    E2eEnv env;
    // Written before `setup` runs, so a row that needs just a working server and token does
    // nothing, and a row with a config of its own writes it over this one.
    env.write_config(config_for(server.url()));
    // Setup stays outside the measured time, as it may be slow itself: one row writes 64 MiB.
    std::vector<std::string> args = row.setup(env, server.url());
    const auto start = std::chrono::steady_clock::now();
    RunResult r = env.run(args);
    // Checked after the run has returned. The steady clock doesn't jump when the system time is
    // set, so the limit measures the run alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.status, row.status) << r.err;
    // Both streams are compared whole, so one additional warning or a missing line fails the row
    // as much as a wrong one.
    EXPECT_EQ(r.err, expand(row.err, env));
    EXPECT_EQ(r.out, expand(row.out, env));
  }
}

TEST(HostileFiles, FifosDevicesAndOddBytesEndInTheirDesignedLines) {
  const std::vector<Row> rows = {
      {"config is a FIFO without a writer",
       [](E2eEnv& env, const std::string&) {
         make_fifo(env.work() / "c.toml");
         return std::vector<std::string>{"--config", "c.toml", "push", "x", "--kind", "google_sales", "--period", "2024-01"};
       },
       2, "error: cannot read config c.toml: not a regular file\n"},
      {"config is a link to /dev/zero, read",
       [](E2eEnv& env, const std::string&) {
         // Reading /dev/zero never reaches an end, so a reader that collects the file up to its
         // end would fill memory without stopping.
         fs::create_symlink("/dev/zero", env.work() / "c.toml");
         return std::vector<std::string>{"--config", "c.toml", "google", "sync"};
       },
       2, "error: cannot read config c.toml: not a regular file\n"},
      {"a 64 MiB config",
       [](E2eEnv& env, const std::string&) {
         // 64 << 20 is 67,108,864 bytes, 64 times the limit of 1,048,576 that the message names.
         // The `#` makes it all one TOML comment, so its size is the one reason to refuse it.
         env.write_work_file("big.toml", std::string(64 << 20, '#'));
         return std::vector<std::string>{"--config", "big.toml", "google", "sync"};
       },
       2, "error: cannot read config big.toml: larger than 1048576 bytes\n"},
      {"token_file is a FIFO",
       [](E2eEnv& env, const std::string& server) {
         make_fifo(env.home() / "token");
         // Written out in full because `config_for` would set `token`, and this row needs the
         // token to come from the file. The `~` shows up in the message as the HOME folder.
         env.write_config("server = \"" + server + "\"\ntoken_file = \"~/token\"\n");
         // The input exists and is readable, which leaves the token file as the cause of the
         // failure.
         env.write_work_file("r.csv", "a\n");
         return std::vector<std::string>{"push", "r.csv", "--kind", "google_sales", "--period", "2024-01"};
       },
       2, "error: cannot read token_file {h}/token: not a regular file\n"},
      {"key_path is a FIFO",
       [](E2eEnv& env, const std::string& server) {
         make_fifo(env.home() / "AuthKey.p8");
         // The section is complete, so the run gets as far as opening the key and doesn't stop at
         // a missing setting.
         env.write_config(config_for(server, "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\n"
                                             "key_path = \"~/AuthKey.p8\"\nvendor_number = \"1\"\n"));
         return std::vector<std::string>{"apple", "finance", "--month", "2024-05"};
       },
       2, "error: cannot read App Store Connect key {h}/AuthKey.p8: not a regular file\n"},
      {"service_account is a FIFO",
       [](E2eEnv& env, const std::string& server) {
         make_fifo(env.home() / "sa.json");
         env.write_config(config_for(server, "[google]\nservice_account = \"~/sa.json\"\nbucket = \"b_1\"\n"));
         // A dry run reads the key as well. Its notice is on standard output even though the run
         // then fails, which is why this row expects text on both streams.
         return std::vector<std::string>{"--dry-run", "google", "sync"};
       },
       2, "error: cannot read Google service account key {h}/sa.json: not a regular file\n",
       "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"},
      {"a push input that is a FIFO",
       [](E2eEnv& env, const std::string&) {
         // An input that can't be read ends with status 1, unlike the configuration and key files
         // above, which end with 2.
         make_fifo(env.work() / "r.csv");
         return std::vector<std::string>{"push", "r.csv", "--kind", "google_sales", "--period", "2024-01"};
       },
       1, "error: r.csv: not a regular file\n"},
      {"a report name in a watched folder that is a FIFO",
       [](E2eEnv& env, const std::string&) {
         // The name has the form of a Google Play report, so the folder scan takes the file up and
         // has to open it. The failure is counted in the summary, which is still printed.
         make_fifo(env.work() / "in" / "salesreport_202401.csv");
         return std::vector<std::string>{"watch", "in"};
       },
       1, "  error salesreport_202401.csv: not a regular file\n",
       "watch in: pushed 0 \u00b7 unchanged 0 \u00b7 skipped 0 \u00b7 errors 1\n"},
      {"the state file is a FIFO",
       [](E2eEnv& env, const std::string&) {
         // An unreadable state file is no reason to stop: the run warns, takes the state as empty
         // and ends with 0.
         make_fifo(env.state_path());
         // A file that isn't a report gives the scan something to skip, so the summary shows that
         // the run went on after the warning.
         env.write_work_file("in/notes.txt", "x");
         return std::vector<std::string>{"--dry-run", "watch", "in"};
       },
       0,
       "warning: state file {h}/.local/share/tallyhaven/collector-state.json can't be read (not a regular "
       "file); this run sees it as empty and leaves it as it is\n",
       "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
       "  skip notes.txt: not a Google Play salesreport_/earnings_ file (use `push --kind --period`)\n"
       "watch in: pushed 0 \u00b7 unchanged 0 \u00b7 skipped 1 \u00b7 errors 0\n"},
      {"config is a folder",
       [](E2eEnv& env, const std::string&) {
         // On Linux a folder can be opened for reading and fails only at the first read. The row
         // expects the same line as for a FIFO, so the file type has to decide.
         fs::create_directories(env.work() / "c.toml");
         return std::vector<std::string>{"--config", "c.toml", "google", "sync"};
       },
       2, "error: cannot read config c.toml: not a regular file\n"},
      {"token_file is a folder",
       [](E2eEnv& env, const std::string& server) {
         fs::create_directories(env.home() / "token");
         env.write_config("server = \"" + server + "\"\ntoken_file = \"~/token\"\n");
         env.write_work_file("r.csv", "a\n");
         return std::vector<std::string>{"push", "r.csv", "--kind", "google_sales", "--period", "2024-01"};
       },
       2, "error: cannot read token_file {h}/token: not a regular file\n"},
      {"key_path is a folder",
       [](E2eEnv& env, const std::string& server) {
         fs::create_directories(env.home() / "AuthKey.p8");
         env.write_config(config_for(server, "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\n"
                                             "key_path = \"~/AuthKey.p8\"\nvendor_number = \"1\"\n"));
         return std::vector<std::string>{"apple", "finance", "--month", "2024-05"};
       },
       2, "error: cannot read App Store Connect key {h}/AuthKey.p8: not a regular file\n"},
      {"a push input that is a folder",
       [](E2eEnv& env, const std::string&) {
         fs::create_directories(env.work() / "r.csv");
         return std::vector<std::string>{"push", "r.csv", "--kind", "google_sales", "--period", "2024-01"};
       },
       1, "error: r.csv: not a regular file\n"},
      {"the state file is a folder",
       [](E2eEnv& env, const std::string&) {
         // Unlike the FIFO row this one isn't a dry run, so the report is really pushed and a
         // second warning about the state file follows. The status stays 0 because the server
         // stored the report.
         fs::create_directories(env.state_path());
         env.write_work_file("in/salesreport_202401.csv", "a,b\n");
         return std::vector<std::string>{"watch", "in"};
       },
       0,
       "warning: state file {h}/.local/share/tallyhaven/collector-state.json can't be read (not a regular "
       "file); this run sees it as empty and leaves it as it is\n"
       "warning: state {h}/.local/share/tallyhaven/collector-state.json: not a regular file\n",
       "  salesreport_202401.csv \u2192 google_sales 2024-01: stored\n"
       "watch in: pushed 1 \u00b7 unchanged 0 \u00b7 skipped 0 \u00b7 errors 0\n"},
      {"a file name with a line break in a watched folder",
       [](E2eEnv& env, const std::string&) {
         // A line break is allowed in a POSIX file name. Printed as it is, the second half would
         // look like an error line of the program; the expected output shows it as the text
         // `\x0A`.
         env.write_work_file("in/notes\nerror: forged.txt", "x");
         return std::vector<std::string>{"--dry-run", "watch", "in"};
       },
       0, "",
       "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
       "  skip notes\\x0Aerror: forged.txt: not a Google Play salesreport_/earnings_ file (use `push --kind "
       "--period`)\n"
       "watch in: pushed 0 \u00b7 unchanged 0 \u00b7 skipped 1 \u00b7 errors 0\n"},
      {"a state file with a NUL after its value",
       [](E2eEnv& env, const std::string&) {
         // The length 7 is needed: built from the literal alone, the string would end at the NUL
         // and hold a valid `{}`. The bytes are `{}` (2), the NUL (1) and `{"x"` (4), so the NUL
         // is byte 3, counted from 1 as in the message.
         env.write_home_file(".local/share/tallyhaven/collector-state.json", std::string("{}\0{\"x\"", 7));
         env.write_work_file("in/notes.txt", "x");
         return std::vector<std::string>{"--dry-run", "watch", "in"};
       },
       0,
       "warning: state file {h}/.local/share/tallyhaven/collector-state.json is unreadable (parse error "
       "at byte 3: a NUL character); starting fresh\n",
       "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
       "  skip notes.txt: not a Google Play salesreport_/earnings_ file (use `push --kind --period`)\n"
       "watch in: pushed 0 \u00b7 unchanged 0 \u00b7 skipped 1 \u00b7 errors 0\n"},
      {"a key path with a NUL in the config",
       [](E2eEnv& env, const std::string& server) {
         // A valid key lies at the path before the NUL. If the path were cut there, as C functions
         // do, this key would load and the mistake would pass unnoticed.
         env.write_home_file("AuthKey.p8", testing::TestKey::ec("P-256").pkcs8_pem());
         env.write_config(config_for(server, "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\n"
                                             "key_path = \"~/AuthKey.p8\\u0000x\"\nvendor_number = \"1\"\n"));
         return std::vector<std::string>{"apple", "sync"};
       },
       2, "error: config {h}/.config/tallyhaven/collector.toml: `apple.key_path` holds a NUL character (line 6)\n"},
  };
  run_rows(rows);
}

// The state is written to a temporary path beside the state file first. If that path were opened
// through an existing link, the write would land in the file the link points to.
TEST(HostileFiles, ALinkAtTheTemporaryStatePathIsReplacedNotFollowed) {
  HttpsServer server;
  server.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored"})")});
  E2eEnv env;
  env.write_config(config_for(server.url()));
  const std::string victim = env.write_home_file("precious.txt", "mine");
  const fs::path state = env.state_path();
  // The link needs its folder, which a HOME without an earlier run doesn't have.
  fs::create_directories(state.parent_path());
  // `replace_extension` changes the path it is called on, so it works on a copy and `state` keeps
  // its name. `collector-state.json` becomes `collector-state.json.tmp`.
  fs::create_symlink(victim, fs::path(state).replace_extension("json.tmp"));
  env.write_work_file("in/salesreport_202401.csv", "a,b\n");
  RunResult r = env.run({"watch", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_whole_file(victim).value(), "mine");
  // An untouched victim alone would also fit a run that saved nothing, so the state must name the
  // pushed report as well.
  EXPECT_NE(testing::read_whole_file(state.string()).value().find("salesreport_202401.csv"), std::string::npos);
}

// An App Store Connect run whose apps listing is `apps`; the sales day has no sales.
struct AppleRun {
  // `ingest` receives what the program uploads, and `asc` takes the place of App Store Connect
  // through `api_base` in the config.
  HttpsServer ingest, asc;
  E2eEnv env;
  explicit AppleRun(std::vector<testing::Answer> apps) {
    for (const char* batch : {"apps", "releases", "reviews", "heartbeat", "report"}) {
      ingest.script("POST", std::string("/api/ingest/v1/") + batch, {json_answer(200, R"({"status":"ok"})")});
    }
    // The 404 with this code is a normal answer for a day without sales: the test below expects no
    // error line for it, so the apps listing stays the one thing that can fail.
    asc.script("GET", "/v1/salesReports",
               {json_answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"no sales"}]})")});
    asc.script("GET", "/v1/apps", std::move(apps));
    env.write_home_file("AuthKey.p8", testing::TestKey::ec("P-256").pkcs8_pem());
    env.write_config(config_for(ingest.url(), "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = "
                                              "\"~/AuthKey.p8\"\nvendor_number = \"1\"\napi_base = \"" +
                                                  asc.url() + "\"\n"));
  }
  RunResult run() { return env.run({"apple", "sync", "--days", "1"}); }
  // Searches the requests recorded so far, so it says something only after `run()` has returned.
  bool heartbeat_sent() {
    for (const auto& r : ingest.requests()) {
      if (r.path == "/api/ingest/v1/heartbeat") return true;
    }
    return false;
  }
};

TEST(HostileAnswers, AppStoreListingsThatAreNoListingsAreErrorsOfTheirPhase) {
  const std::string apps_path = "GET /v1/apps?limit=200&fields[apps]=name,bundleId,sku";
  struct Case {
    const char* what;
    testing::Answer answer;
    std::string error;
  };
  // The link is the address of the first request, so following it without a memory of earlier
  // links would fetch the same page for ever.
  const std::string self_link =
      R"({"data":[],"links":{"next":"/v1/apps?limit=200&fields[apps]=name,bundleId,sku"}})";
  // Byte 264 follows from the limit of 256 levels: `{"data":` takes 8 bytes and its object is
  // level 1, so the 256th bracket opens level 257, at byte 8 + 256. In the second case the
  // explicit length 2 keeps the NUL in the string; without it the body would be a plain `1`.
  const Case cases[] = {
      {"nested 20,000 levels", json_answer(200, R"({"data":)" + nested_arrays(20000) + "}"),
       apps_path + ": bad JSON: [json.exception.parse_error.101] parse error at byte 264: nested deeper "
                   "than 256 levels"},
      {"a number and a NUL", json_answer(200, std::string("1\0", 2)),
       apps_path + ": bad JSON: [json.exception.parse_error.101] parse error at byte 2: a NUL character"},
      {"a next link to the same page", json_answer(200, self_link),
       "GET /v1/apps: the listing repeats its next link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppleRun run({c.answer});
    RunResult r = run.run();
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is this one line, so a failed listing must not bring further
    // errors from other phases.
    EXPECT_EQ(r.err, "  error [apple_apps] " + c.error + "\n");
    // The heartbeat goes out even though a phase failed.
    EXPECT_TRUE(run.heartbeat_sent());
    // Three requests leave room for the sales day, the first page and one step along the link; a
    // loop over the repeated link would go past that.
    EXPECT_LE(run.asc.requests().size(), 3u);
  }
}

TEST(HostileAnswers, IngestAnswersThatAreNoAnswersOrHoldEscapes) {
  struct Case {
    const char* what;
    std::string raw;  // the whole answer as bytes on the connection
    int status;
    std::string out, err;
  };
  // Well-formed JSON, nested far deeper than the 256 levels at which the apps listing is refused.
  // Here the server has accepted the report, so the push must succeed. The body has neither a
  // status nor a row count, and the line shows `ok` and `-` in their place.
  const std::string deep_body = "{\"warnings\":" + nested_arrays(75000) + "}";
  const std::string escapes = "\x1b[2J\x1b]0;hi\a\xc2\x9b!";
  // The fixed lengths must match their bodies: `boom`, CR LF and `error: forged` are 4 + 2 + 13 =
  // 19 bytes. In the 34 bytes of the status case the break is the two characters `\n`, a JSON
  // escape that turns into a real line break after parsing. The first case has no blank line to
  // end its headers, so its 200 doesn't count as success.
  const Case cases[] = {
      {"a status line and then a closed connection", "HTTP/1.1 200 OK\r\n", 1, "",
       "error: POST /api/ingest/v1/report: network: the connection closed before the answer's headers "
       "ended\n"},
      {"warnings nested 75,000 levels deep",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(deep_body.size()) +
           "\r\nConnection: close\r\n\r\n" + deep_body,
       0, "tallyhaven_csv 2024-01-02: ok (rows -)\n", ""},
      {"a refusal whose text holds a line break",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 19\r\nConnection: close\r\n\r\nboom\r\nerror: forged",
       1, "", "error: POST /api/ingest/v1/report: HTTP 400 boom\\x0D\\x0Aerror: forged\n"},
      {"a status with a line break",
       "HTTP/1.1 200 OK\r\nContent-Length: 34\r\nConnection: close\r\n\r\n{\"status\":\"stored\\nerror: forged\"}",
       0, "tallyhaven_csv 2024-01-02: stored\\x0Aerror: forged (rows -)\n", ""},
      {"a refusal with terminal escapes",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(escapes.size()) +
           "\r\nConnection: close\r\n\r\n" + escapes,
       1, "", "error: POST /api/ingest/v1/report: HTTP 400 \\x1B[2J\\x1B]0;hi\\x07\\u009B!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server sends its bytes as given, which allows an answer that breaks off in the middle of
    // the headers.
    testing::RawTlsServer server(c.raw);
    E2eEnv env;
    env.write_config(config_for(server.url()));
    env.write_work_file("r.csv", "a,b\n");
    RunResult r = env.run({"push", "r.csv", "--kind", "tallyhaven_csv", "--period", "2024-01-02"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(HostileProcess, ConsoleFailuresAndPathBytes) {
  HttpsServer server;
  server.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored","rows":1})")});
  E2eEnv env;
  env.write_config(config_for(server.url()));

  testing::RunOptions closed;
  closed.args = {"help"};
  closed.env = env.env();
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends a process without a
  // word. The expected message and status 1 need the write to return an error instead.
  closed.stdout_to_closed_pipe = true;
  RunResult broken = testing::run_binary(TALLYHAVEN_E2E_BINARY, closed);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "error: standard output: Broken pipe\n");

  testing::RunOptions to_full;
  // With `sh -c`, the argument after the script becomes `$0`, so the path of the program needs no
  // quoting inside the script. `exec` replaces the shell, which makes the status the program's
  // own. /dev/full opens normally and refuses what is written, so buffered output may fail only
  // when it is flushed.
  to_full.args = {"-c", "exec \"$0\" version >/dev/full", TALLYHAVEN_E2E_BINARY};
  to_full.env = env.env();
  RunResult full = testing::run_binary("/bin/sh", to_full);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "error: standard output: No space left on device\n");

  const std::string name = "r\xff\xfe.csv";  // not UTF-8
  env.write_work_file(name, "a,b\n");
  RunResult pushed = env.run({"push", name, "--kind", "tallyhaven_csv", "--period", "2024-01-02"});
  EXPECT_EQ(pushed.status, 0) << pushed.err;
  EXPECT_EQ(pushed.out, "tallyhaven_csv 2024-01-02: stored (rows 1)\n");
  // An ASSERT because the next line reads the first element. The count also shows that `help` and
  // `version` sent nothing.
  ASSERT_EQ(server.requests().size(), 1u);
  // The file is opened by its original bytes, but the name sent has to be UTF-8: each of the two
  // invalid bytes becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(server.requests()[0].param("filename"), "r\xEF\xBF\xBD\xEF\xBF\xBD.csv");

  const std::string config = env.write_work_file("c\xff.toml", config_for(server.url()));
  // `x` doesn't exist, so an error about it with status 1 shows that the config with the odd name
  // was found and loaded; a refused config would end with 2.
  RunResult configured = env.run({"--config", config, "push", "x", "--kind", "google_sales", "--period", "2024-01"});
  EXPECT_EQ(configured.status, 1);
  EXPECT_EQ(configured.err, "error: x: No such file or directory\n");
}


// Configurations of one line that crashed every command but `version`
// (toml++ destroying a tree 200,000 levels deep): refused like any config.
TEST(HostileFiles, OneLineConfigsThatOnceCrashedAreRefused) {
  // A dotted key makes a table for each part before the last, so one short line of `k.k.k` builds
  // a tree as deep as the key is long.
  std::string key = "k";
  for (int i = 0; i < 200000; ++i) key += ".k";
  // TOML lets a multi-line string end in a quote of its own kind right before the closing three,
  // so the values here are `x"` and `x'`. A depth check that stopped at the first three quotes
  // would take the fourth as the start of a new string and overlook the key behind it.
  for (const std::string string : {R"("""x"""")", R"('''x'''')"}) {
    E2eEnv env;
    env.write_config("a = [" + string + ", {" + key + " = 1}]");
    // Commands with different needs must all stop at the config. `x` doesn't exist, yet the push
    // reports the config, which is therefore read first.
    const std::vector<std::vector<std::string>> commands = {
        {"apple", "sync"}, {"status"}, {"push", "x", "--kind", "google_sales", "--period", "2024-01"}};
    for (const std::vector<std::string>& args : commands) {
      RunResult r = env.run(args);
      EXPECT_EQ(r.status, 2) << string << " " << args[0] << " " << r.err;
      // Only the end of the message is compared, so what a command prints before it is left open.
      EXPECT_TRUE(r.err.ends_with("config " + env.config_path() + ": keys, arrays and inline tables nest more "
                                  "than 512 levels deep, far more than any configuration needs (line 1)\n"))
          << string << " " << args[0] << ": " << r.err;
    }
  }
}

TEST(HostileProcess, ClosedStandardStreamsAreNeverWrittenThrough) {
  HttpsServer server;
  server.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored","rows":1})")});
  E2eEnv env;
  env.write_config(config_for(server.url()));
  // A closed standard output is a failed write too, and the sockets and
  // files the run opens never take its descriptor.
  for (const char* command : {"push r.csv --kind tallyhaven_csv --period 2024-01-02", "watch in"}) {
    SCOPED_TRACE(command);
    env.write_work_file("r.csv", "a,b\n");
    env.write_work_file("in/salesreport_202401.csv", "a,b\n");
    // State left from an earlier command could make the report count as unchanged, and then
    // nothing would be sent.
    std::filesystem::remove(env.state_path());
    // Both commands share the server, so the requests are counted from here.
    const std::size_t before = server.requests().size();
    testing::RunOptions closed_out;
    // A newly opened file or socket gets the lowest free descriptor. With 0 and 1 both closed, the
    // connection could become descriptor 1, and the result line would be written into it.
    closed_out.args = {"-c", std::string("exec \"$0\" ") + command + " >&- 0<&-", TALLYHAVEN_E2E_BINARY};
    closed_out.env = env.env();
    closed_out.cwd = env.work().string();
    RunResult gone = testing::run_binary("/bin/sh", closed_out);
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "error: standard output: Bad file descriptor\n");
    // The report is still sent, exactly once; the failure concerns the line that should have told
    // of it.
    EXPECT_EQ(server.requests().size(), before + 1);
  }
  testing::RunOptions closed_err;
  // `version` has nothing to say on standard error, so closing that stream must not change its
  // output or its status.
  closed_err.args = {"-c", "exec \"$0\" version 2>&-", TALLYHAVEN_E2E_BINARY};
  closed_err.env = env.env();
  RunResult quiet_err = testing::run_binary("/bin/sh", closed_err);
  EXPECT_EQ(quiet_err.status, 0);
  EXPECT_EQ(quiet_err.out, "tallyhaven-collect 0.2.0\n");
}

}  // namespace
}  // namespace tallyhaven
