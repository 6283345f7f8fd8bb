// `check`, `status` and a dead App Store Connect end to end: the real
// program against local HTTPS servers, and against ports where nothing
// answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;
using testing::RunResult;
using testing::TestKey;

// Runs the program's `check`, `status` and `apple sync` commands and compares their text with
// lines built here, mostly whole. The check tests start from a setup where everything works and
// break one part at a time; the status tests write a state file or log by hand and read the report
// on it. The last group runs a sync against a service that gives no answer, then points the config
// at a working one to see that the skipped days are fetched. Lines with dates are built from the
// UTC clock, so many tests skip when midnight passes.
const std::string kToken = "ingest-token-7";
const std::string kBucket = "pubsite_prod_rev_0123";
// The path at which the Cloud Storage JSON API lists the objects of a bucket.
const std::string kObjectsPath = "/storage/v1/b/" + kBucket + "/o";
const std::string kPlayPath = "/androidpublisher/v3/applications";
const std::string kEmail = "collector@example-project.iam.gserviceaccount.com";
// Served without gzip. Its length also appears in the expected output, as the byte count of the
// sales line.
const std::string kReport = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t3\n";
const std::string kDash = " \u2014 ";
// The place named by several hints about the Apple key, kept once so that the expected texts
// agree.
const std::string kAppleKeys = "App Store Connect \u2192 Users and Access \u2192 Integrations";

std::string day_before(int age) {
  using namespace std::chrono;
  // This is the UTC date, which fits because the runs have TZ=UTC. Subtracting before the
  // conversion to year, month and day handles month ends.
  year_month_day day{floor<days>(system_clock::now()) - days{age}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// A port on 127.0.0.1 where nothing listens: bound, then let go.
int refused_port() {
  // The socket is bound but listen() is not called on it, so it does not accept connections at any
  // point.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to choose a free port; getsockname() below reads back which one it was.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it goes into a URL as
  // a number.
  return ntohs(address.sin_port);
}

// Holds one server for each service that `check` talks to, plus helpers that return the expected
// output line by line. A test joins the helpers for the parts that should pass and writes out the
// line of the part it broke.
class CheckE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_env("TALLYHAVEN_TEST_SKIP_RETRY_WAITS", "1");
    // The [google] section built below has addresses for storage and sign-in but none for the Play
    // Developer API, so that one is passed through the environment.
    env_.set_env("TALLYHAVEN_TEST_PLAY_BASE", google_.url() + kPlayPath);
    apple_key_ = env_.write_home_file("keys/AuthKey_KEY1234567.p8", TestKey::ec("P-256").pkcs8_pem());
    // The `token_uri` in the key file uses the reserved .invalid domain, which does not resolve.
    // Sign-in can therefore succeed only through the `token_url` in the config, which has to take
    // precedence.
    Json account = {{"type", "service_account"}, {"client_email", kEmail},
                    {"private_key", rsa_key().pkcs8_pem()}, {"token_uri", "https://oauth2.invalid/token"}};
    google_key_ = env_.write_home_file("keys/service-account.json", pretty_json(account));
    // The file ends with a newline, as an editor would leave it. The header check in check()
    // expects the bare token, so the newline must be trimmed.
    token_file_ = env_.write_home_file("token.txt", kToken + "\n");
    asc_.script("GET", "/v1/salesReports", {answer(200, kReport)});
    google_.script("POST", "/token", {json_answer(200, R"({"access_token":"ya29.x","expires_in":3599})")});
    // The package com.example.app appears in the file name here and nowhere in the config. The
    // program takes the app for its Play check from this listing.
    google_.script("GET", kObjectsPath,
                   {json_answer(200, R"({"items":[{"name":"stats/installs/installs_com.example.app_202401_country.csv","md5Hash":"x"}]})")});
    google_.script("POST", kPlayPath + "/com.example.app/edits", {json_answer(200, R"({"id":"e1"})")});
    // Google requests without a script of their own get 200 and an empty object, so a test fails
    // only on the part it breaks.
    google_.set_default(json_answer(200, "{}"));
  }

  // The key path is a parameter so that a test can name a missing or relative file and keep the
  // rest valid.
  std::string apple_section(const std::string& key_path = "~/keys/AuthKey_KEY1234567.p8") const {
    return "[apple]\nkey_id = \"KEY1234567\"\nissuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
           "key_path = \"" + key_path + "\"\nvendor_number = \"85012345\"\napi_base = \"" + asc_.url() + "\"\n";
  }
  // The bucket is written as a URL with a trailing slash, while the scripted path and the expected
  // lines use the bare name. Both decorations have to be stripped.
  std::string google_section() const {
    return "[google]\nservice_account = \"~/keys/service-account.json\"\nbucket = \"gs://" + kBucket +
           "/\"\napi_base = \"" + google_.url() + "/storage/v1\"\ntoken_url = \"" + google_.url() + "/token\"\n";
  }
  // The top-level keys go before the sections, because a key that follows a `[section]` header
  // would belong to that section.
  void write_config(const std::string& sections) {
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken_file = \"~/token.txt\"\n" + sections);
  }

  // Runs `check` and tests what must hold in both good and bad cases: the token is not printed,
  // the ingest service sees nothing but the heartbeat GET, and no state file is created. The loop
  // covers the requests since the last clear, so it also passes when there were none.
  RunResult check() {
    RunResult r = env_.run({"check"});
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    // The one request to TallyHaven stores nothing: a GET, answered here by the default 404.
    for (const RecordedRequest& request : ingest_.requests()) {
      EXPECT_EQ(request.method + " " + request.path, "GET /api/ingest/v1/heartbeat");
      EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
    }
    EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
    return r;
  }

  // The 404 is what the ingest server answers when nothing is scripted. It proves that the name
  // and TLS work but says nothing about the token, hence "ok" for the server and "--" for the
  // token.
  std::string ingest_lines() const {
    return "  ok   ingest server " + ingest_.url() + ": the name resolves and TLS with its certificate works (HTTP "
           "404)\n"
           "  --   ingest token from token_file " + token_file_ + ": read and not refused, but not verified: the "
           "service tells a good token only by storing an upload (HTTP 404 to GET /api/ingest/v1/heartbeat)\n";
  }
  // Shows the absolute path, although the config gives the key with `~/`.
  std::string apple_key_line() const {
    return "  ok   App Store Connect key " + apple_key_ + " (key_id KEY1234567) reads and signs\n";
  }
  // The date is worked out when the helper is called. A text built before midnight therefore won't
  // match a run after it, which is why the callers compare the date.
  std::string sales_line() const {
    return "  ok   App Store Connect sales report for " + day_before(1) + ": a report of " +
           std::to_string(kReport.size()) + " bytes\n";
  }
  // Stops before the bucket so that the case with a refused bucket can reuse these two lines and
  // add its own failure.
  std::string google_lines_to_bucket() const {
    return "  ok   Google service account key " + google_key_ + " (" + kEmail + ")\n"
           "  ok   Google sign-in as " + kEmail + "\n";
  }
  std::string bucket_line() const {
    return "  ok   bucket gs://" + kBucket + " lists (1 file(s) under stats/installs/)\n";
  }
  std::string play_line() const { return "  ok   Play Developer API answers for com.example.app\n"; }

  // Service account keys are RSA, and making a 2048-bit RSA key takes much longer than an EC key.
  // It is made once on first use and shared by the tests.
  static const TestKey& rsa_key() {
    static const TestKey made = TestKey::rsa(2048);
    return made;
  }

  HttpsServer asc_;
  HttpsServer google_;
  HttpsServer ingest_;
  E2eEnv env_;
  std::string apple_key_, google_key_, token_file_;
};

// Only what was tried is ok: a refused token fails, an unreachable server
// fails, and a token the service did not refuse stays "not verified".
TEST_F(CheckE2e, TheIngestLinesSayWhatWasVerified) {
  // Sections that are not set up get a "--" line but count neither as passed or failed nor as "not
  // verified".
  const std::string none = "  --   [apple] not set up: `apple sync` needs key_id, issuer_id, key_path and vendor_number\n"
                           "  --   [google] not set up: `google sync` needs service_account and bucket\n";
  write_config("");
  ingest_.script("GET", "/api/ingest/v1/heartbeat", {answer(401, "{\"error\":\"unauthorized\"}")});
  RunResult refused = check();
  EXPECT_EQ(refused.status, 1);
  // Two parts are counted, the server and the token. A 401 still proves that the server was
  // reached, so the first is ok and the second fails.
  EXPECT_EQ(refused.out, "  ok   ingest server " + ingest_.url() +
                             ": the name resolves and TLS with its certificate works (HTTP 401)\n"
                             "  FAIL ingest token from token_file " + token_file_ +
                             ": TallyHaven refuses it (HTTP 401)" + kDash +
                             "create a new collector token in TallyHaven \u2192 Settings \u2192 Connections and "
                             "put it in the config\n" + none + "check: 1 of 2 failed\n");
  // Both ingest lines come from a single request.
  EXPECT_EQ(ingest_.requests().size(), 1u);

  // A dry run contacts nothing at all.
  ingest_.clear_requests();
  RunResult dry = env_.run({"--dry-run", "check"});
  EXPECT_EQ(dry.status, 0);
  // Nothing was tried, so zero parts are counted, and the 2 not verified are the server and the
  // token.
  EXPECT_EQ(dry.out, "  --   ingest server " + ingest_.url() + ": not contacted in a dry run\n"
                     "  --   ingest token from token_file " + token_file_ +
                         ": read; not verified (a dry run contacts no server)\n" + none +
                         "check: all 0 passed (2 not verified)\n");
  EXPECT_TRUE(ingest_.requests().empty());

  // Points at a loopback port where no server is expected to answer. With no reply, the token has
  // been read but can't be judged.
  env_.write_config("server = \"https://127.0.0.1:1\"\ntoken_file = \"~/token.txt\"\n");
  RunResult unreachable = env_.run({"check"});
  EXPECT_EQ(unreachable.status, 1);
  // Only the beginning is compared, since the rest of the line is the network library's own
  // wording.
  EXPECT_TRUE(unreachable.out.starts_with("  FAIL ingest server https://127.0.0.1:1: network: ")) << unreachable.out;
  EXPECT_NE(unreachable.out.find(kDash + std::string("check `server` in the config and the network")),
            std::string::npos);
  EXPECT_NE(unreachable.out.find("  --   ingest token from token_file " + token_file_ +
                                 ": read; not verified (the server did not answer)\n"),
            std::string::npos)
      << unreachable.out;
}

TEST_F(CheckE2e, WarnsAboutAReadableTokenAndRelativePaths) {
  // Sets up four warnings at once: a token in the config itself and three relative paths, one at
  // the top level and two inside sections.
  const std::string path = env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"" + kToken +
                                             "\"\nstate_file = \"state.json\"\n" +
                                             apple_section("keys/AuthKey.p8") +
                                             "[monitor]\nmetrics_file = \"metrics/t.prom\"\n");
  // The mode is set explicitly after writing, so the result does not depend on the umask of the
  // machine.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  RunResult r = env_.run({"check"});
  // The warnings go to standard error, the file mode first and then the paths, with the section
  // named for keys that sit inside one.
  EXPECT_EQ(r.err, "warning: " + path + " holds `token` and is readable by group or others: run `chmod 600 " +
                       path + "`\n"
                       "warning: `state_file` is a relative path (state.json): it is taken from the current "
                       "folder, which is another one under cron, systemd and launchd; write it absolute or "
                       "starting with ~/\n"
                       "warning: `key_path` in [apple] is a relative path (keys/AuthKey.p8): it is taken from the "
                       "current folder, which is another one under cron, systemd and launchd; write it absolute "
                       "or starting with ~/\n"
                       "warning: `metrics_file` in [monitor] is a relative path (metrics/t.prom): it is taken from "
                       "the current folder, which is another one under cron, systemd and launchd; write it "
                       "absolute or starting with ~/\n");
  EXPECT_EQ(r.out.find(kToken), std::string::npos);

  std::filesystem::permissions(path, std::filesystem::perms(0600));
  // The same file, now with the token in a separate file. It is made readable again to show that
  // the mode alone is no reason to warn; the token inside the config is.
  env_.write_config("server = \"" + ingest_.url() + "\"\ntoken_file = \"~/token.txt\"\n");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  EXPECT_EQ(env_.run({"check"}).err, "") << "a config without the token itself may be readable";
}

TEST_F(CheckE2e, EverythingRightPassesWithOneLinePerPart) {
  write_config(apple_section() + google_section());
  const std::string today = day_before(0);
  RunResult r = check();
  if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
  EXPECT_EQ(r.status, 0) << r.err;
  // The 7 are the server, the Apple key, the sales report, the Google key, the sign-in, the bucket
  // and the Play API. The ingest token is the one not verified.
  EXPECT_EQ(r.out, ingest_lines() + apple_key_line() + sales_line() + google_lines_to_bucket() +
                       bucket_line() + play_line() + "check: all 7 passed (1 not verified)\n");
  EXPECT_EQ(r.err, "");
  // The one report request is yesterday's daily summary.
  auto reports = asc_.requests_to("GET", "/v1/salesReports");
  // Checking the report costs one request of the key's hourly limit.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].param("filter[reportDate]"), day_before(1));
  EXPECT_EQ(reports[0].param("filter[vendorNumber]"), "85012345");
}

// The limit is read from a header of the report answer, so it needs no request of its own, and it
// adds one to the number of parts.
TEST_F(CheckE2e, TheAppStoreConnectQuotaSeenIsShown) {
  write_config(apple_section());
  asc_.script("GET", "/v1/salesReports",
              {answer(200, kReport, {{"X-Rate-Limit", "user-hour-lim:3600;user-hour-rem:3121;"}})});
  const std::string today = day_before(0);
  RunResult r = check();
  if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ingest_lines() + apple_key_line() + sales_line() +
                       "  ok   App Store Connect: 3,121 of 3,600 requests left this hour\n"
                       "  --   [google] not set up: `google sync` needs service_account and bucket\n"
                       "check: all 4 passed (1 not verified)\n");

  // The header fields now come in the opposite order, remaining before limit, so they must be read
  // by name and not by position.
  asc_.script("GET", "/v1/salesReports",
              {testing::Answer{429,
                               {{"Content-Type", "application/json"},
                                {"X-Rate-Limit", "user-hour-rem:0;user-hour-lim:3600"}},
                               R"({"errors":[{"code":"RATE_LIMIT_EXCEEDED","detail":"The request rate limit has been reached."}]})"}});
  r = check();
  // `today` was taken before the first run, so this comparison covers both runs.
  if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
  EXPECT_EQ(r.status, 1) << r.err;
  // The quota line stays ok even at 0 of 3,600, because it reports what was read. The failure
  // belongs to the sales report and is counted once.
  EXPECT_EQ(r.out, ingest_lines() + apple_key_line() + "  FAIL App Store Connect sales report for " + day_before(1) +
                       ": HTTP 429 RATE_LIMIT_EXCEEDED The request rate limit has been reached." + kDash +
                       "the key's request limit is used up for now (every tool that uses the key counts): try "
                       "again in an hour\n"
                       "  ok   App Store Connect: 0 of 3,600 requests left this hour\n"
                       "  --   [google] not set up: `google sync` needs service_account and bucket\n"
                       "check: 1 of 4 failed (1 not verified)\n");
}

TEST_F(CheckE2e, EachBrokenPartIsNamedWithWhatToDo) {
  // Fixed once for the whole table, since the expected texts are built before the first run. The
  // loop compares it again after each run.
  const std::string y = day_before(1);
  const std::string sales = "  FAIL App Store Connect sales report for " + y + ": ";
  // One broken part: `breaks` changes the server scripts, `sections` is the config to write, and
  // the rest is the expected result.
  struct Case {
    const char* what;
    std::function<void()> breaks;
    std::string sections;
    int status;
    std::string out;
  };
  const std::string all = apple_section() + google_section();
  // Appears in the cases where an Apple part fails, which shows that the Google parts are still
  // checked after it.
  const std::string google_ok = google_lines_to_bucket() + bucket_line() + play_line();
  // The totals shrink when a failure makes a later part impossible. With an unreadable Apple key
  // no report can be requested, which leaves the server, the key and four Google parts, so 6. With
  // no [apple] section at all, 5 remain.
  const std::vector<Case> cases = {
      {"revoked key",
       [&] {
         // A 401 from App Store Connect points at the identity, so the hint names key_id and
         // issuer_id. The 403 of the next case points at the role of a key that was accepted.
         asc_.script("GET", "/v1/salesReports",
                     {json_answer(401, R"({"errors":[{"status":"401","code":"NOT_AUTHORIZED","title":"Authentication credentials are missing or invalid."}]})")});
       },
       all, 1,
       ingest_lines() + apple_key_line() + sales +
           "HTTP 401 NOT_AUTHORIZED Authentication credentials are missing or invalid." + kDash +
           "the key was revoked, or key_id / issuer_id in [apple] are not its own (" + kAppleKeys + ")\n" +
           google_ok + "check: 1 of 7 failed (1 not verified)\n"},
      {"key without the Sales role",
       [&] {
         asc_.script("GET", "/v1/salesReports",
                     {json_answer(403, R"({"errors":[{"code":"FORBIDDEN_ERROR","detail":"The API key in use does not allow this request"}]})")});
       },
       all, 1,
       ingest_lines() + apple_key_line() + sales + "HTTP 403 FORBIDDEN_ERROR The API key in use does not allow this request" +
           kDash + "the key lacks the Sales role: give it Sales or Finance (" + kAppleKeys + ")\n" + google_ok +
           "check: 1 of 7 failed (1 not verified)\n"},
      {"wrong vendor number, and an answer that tries to forge a line",
       [&] {
         // The JSON string holds a real line break once it is decoded. It must be printed as the
         // four characters \x0A, so that text from a server can't start a line that looks like a
         // result of the check.
         asc_.script("GET", "/v1/salesReports",
                     {json_answer(500, R"({"errors":[{"code":"UNEXPECTED_ERROR","detail":"boom\n  ok   forged"}]})")});
       },
       apple_section(), 1,
       ingest_lines() + apple_key_line() + sales + "HTTP 500 UNEXPECTED_ERROR boom\\x0A  ok   forged" + kDash +
           "App Store Connect failed on this vendor: check vendor_number in [apple] (App Store Connect \u2192 "
           "Payments and Financial Reports shows it)\n"
           "  --   [google] not set up: `google sync` needs service_account and bucket\n"
           "check: 1 of 3 failed (1 not verified)\n"},
      {"bucket refused",
       [&] {
         // Without the listing there is no package name to ask about, so the Play line is absent
         // and the total is 6, not 7.
         google_.script("GET", kObjectsPath, {json_answer(403, R"({"error":{"code":403,"message":"denied"}})")});
       },
       all, 1,
       ingest_lines() + apple_key_line() + sales_line() + google_lines_to_bucket() + "  FAIL bucket gs://" +
           kBucket + ": list stats/installs/: 403: the service account can't read gs://" + kBucket +
           " \u2014 in Play Console \u2192 Users and permissions, give it \"View financial data\" (it can take "
           "up to 24 h to apply). denied\n"
           "check: 1 of 6 failed (1 not verified)\n"},
      {"Play Developer API refused",
       [&] {
         // The bucket still lists in this case, so the Play check is reached and fails by itself,
         // out of the full 7.
         google_.script("POST", kPlayPath + "/com.example.app/edits",
                        {json_answer(403, R"({"error":{"code":403,"message":"The caller does not have permission"}})")});
       },
       all, 1,
       ingest_lines() + apple_key_line() + sales_line() + google_lines_to_bucket() + bucket_line() +
           "  FAIL Play Developer API for com.example.app: 403: The caller does not have permission" + kDash +
           "enable the Google Play Android Developer API in the service account's Google Cloud project, and "
           "give the account access to the app in Play Console \u2192 Users and permissions (app names and "
           "versions are optional: `google sync` works without them)\n"
           "check: 1 of 7 failed (1 not verified)\n"},
      {"unreadable key file", [] {}, apple_section("~/keys/missing.p8") + google_section(), 1,
       ingest_lines() + "  FAIL App Store Connect key: cannot read App Store Connect key " +
           (env_.home() / "keys/missing.p8").string() + ": No such file or directory" + kDash +
           "check key_path in [apple]: the .p8 file from " + kAppleKeys + "\n" + google_ok +
           "check: 1 of 6 failed (1 not verified)\n"},
      {"missing section", [] {}, google_section(), 0,
       ingest_lines() +
           "  --   [apple] not set up: `apple sync` needs key_id, issuer_id, key_path and vendor_number\n" +
           google_ok + "check: all 5 passed (1 not verified)\n"},
  };
  for (const Case& c : cases) {
    // Calling SetUp again scripts the good answers anew and so undoes what the case before broke.
    // The servers and the home folder stay the same, which keeps the URLs and paths in the
    // expected texts valid.
    SetUp();
    // Must come after SetUp, which would otherwise overwrite the broken answer with the good one.
    c.breaks();
    write_config(c.sections);
    RunResult r = check();
    if (day_before(1) != y) GTEST_SKIP() << "midnight passed during the run";
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST_F(CheckE2e, AConfigThatDoesNotLoadIsRejected) {
  // The token is a number and not a string. The config is refused before any part is checked, so
  // standard output stays empty and the status is 2, not the 1 of a failed check.
  env_.write_config("token = 1\n");
  RunResult r = env_.run({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: config: ")) << r.err;
}

// The config holds a token and nothing else, so `status` has to work without a server address or
// an [apple] section.
class StatusE2e : public ::testing::Test {
 protected:
  void SetUp() override { env_.write_config("token = \"t\"\n"); }

  RunResult status() { return env_.run({"status"}); }

  // 2025-03-01 09:15:00 UTC; the runs have TZ=UTC.
  void set_mtime() {
    // Gives the file a fixed access and modification time so that the "last changed" text can be
    // compared exactly. Call it after the file is written, because writing sets the time again.
    utimbuf times{1740820500, 1740820500};
    ASSERT_EQ(::utime(env_.state_path().c_str(), &times), 0);
  }

  // Expected line on the reach of the next sync, counted from yesterday: for 365 it names the days
  // aged 1 and 365.
  std::string window(int days) const {
    return "  the next `apple sync` checks " + std::to_string(days) + " day(s) (" + day_before(1) +
           " back to " + day_before(days) + ")\n";
  }

  E2eEnv env_;
};

// A missing file is a normal state before the first sync, so the status is 0, and asking must not
// create the file.
TEST_F(StatusE2e, MissingStateFileSaysSo) {
  RunResult r = status();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "state file " + env_.state_path() + ": not there yet (no sync has recorded anything)\n"
                   "apple sales: no day recorded yet\n" + window(365) +
                   "apple reviews: none recorded yet\n"
                   "pushed files: none recorded yet\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
}

TEST_F(StatusE2e, DamagedStateFileSaysSoAndIsLeftAsItWas) {
  // Cut off inside an array: 17 characters, so the parser meets the end of input at column 18,
  // which is the position the report quotes.
  const std::string damaged = "{\"apple_sales\": [";
  env_.write_home_file(".local/share/tallyhaven/collector-state.json", damaged);
  set_mtime();
  RunResult r = status();
  EXPECT_EQ(r.status, 0) << r.err;
  // Damage is reported but is not a failure of the command. The sections below it read as if
  // nothing were recorded, and the next sync covers the full 365 days.
  EXPECT_EQ(r.out, "state file " + env_.state_path() + "\n"
                   "  " + std::to_string(damaged.size()) + " bytes, last changed 2025-03-01 09:15:00 (local time)\n"
                   "  damaged (parse error at line 1, column 18: syntax error while parsing value - unexpected "
                   "end of input; expected '[', '{', or a literal): read as empty, so the next sync starts "
                   "over as on a first run\n"
                   "apple sales: no day recorded yet\n" + window(365) +
                   "apple reviews: none recorded yet\n"
                   "pushed files: none recorded yet\n");
  // Said once, on standard output, where the rest of the report is.
  EXPECT_EQ(r.err, "");
  // The command only reports; the damaged bytes stay there for someone to inspect.
  EXPECT_EQ(*testing::read_whole_file(env_.state_path()), damaged);
}

// What a load found, said as it is: a log left by a run that stopped before
// its fold is no "not there yet", and one bad log line costs that line only.
TEST_F(StatusE2e, TheLogIsReportedAsFoundBesideTheFile) {
  const std::string log = env_.state_path() + ".log";
  // One log entry: a JSON object on its own line that names the map, the key in it and the new
  // value.
  const std::string line = "{\"key\":\"" + day_before(2) + "\",\"map\":\"apple_sales\",\"value\":\"no_data\"}\n";
  env_.write_home_file(".local/share/tallyhaven/collector-state.json.log", line);
  RunResult r = status();
  EXPECT_EQ(r.status, 0) << r.err;
  // The state file is absent here, yet the day from the log is already counted under apple sales,
  // so the report shows file and log combined.
  EXPECT_TRUE(r.out.starts_with("state file " + env_.state_path() +
                                ": not there yet (a run stopped before its fold; its log holds what it sent)\n"
                                "  log " + log + ": 1 entry not folded into the file yet\n"
                                "apple sales: 1 day(s)"))
      << r.out;
  EXPECT_EQ(r.err, "");

  env_.write_home_file(".local/share/tallyhaven/collector-state.json", "{}");
  // The middle line has no "map" member and is skipped by its number. The two good lines around it
  // name the same day, so 2 entries still make 1 day.
  env_.write_home_file(".local/share/tallyhaven/collector-state.json.log", line + "{\"key\":1}\n" + line);
  set_mtime();
  r = status();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("state file " + env_.state_path() + "\n"
                                "  2 bytes, last changed 2025-03-01 09:15:00 (local time)\n"
                                "  log " + log + ": 2 entries not folded into the file yet; line 2 skipped "
                                "(member \"map\" names no map)\n"
                                "apple sales: 1 day(s)"))
      << r.out;
  // A bad log line must not be described as damage to the state file, which is intact here with
  // its 2 bytes.
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("fresh"), std::string::npos) << r.out;
}

TEST_F(StatusE2e, FullStateFileIsSummedUp) {
  // The days are not listed in order and two of the four have no sales. The pushed files mix
  // bucket addresses and local paths with different name patterns, from which the newest month has
  // to be read.
  Json state = {
      {"apple_sales", {{day_before(1), "d1"}, {day_before(2), "no_data"}, {day_before(40), "d40"},
                       {day_before(3), "no_data"}}},
      {"apple_reviews", {{"1234567", {"r1", "r2", "r3"}}, {"89", {"r9"}}}},
      {"pushed_files",
       {{"gs://" + kBucket + "/sales/salesreport_202401.zip", "a"},
        {"gs://" + kBucket + "/stats/installs/installs_com.example.app_202402_country.csv", "b"},
        {"gs://" + kBucket + "/earnings/earnings_202312_1234.zip", "c"},
        {"/home/u/Downloads/salesreport_202312.zip", "d"},
        {"/home/u/Downloads/earnings_202403_77.csv", "e"}}}};
  const std::string text = pretty_json(state);
  env_.write_home_file(".local/share/tallyhaven/collector-state.json", text);
  set_mtime();
  RunResult r = status();
  EXPECT_EQ(r.status, 0) << r.err;
  // The window is still 365 days although yesterday is recorded, because days such as 4 to 39 have
  // no entry. The newest month is found per group: 2024-02 among the bucket objects and 2024-03
  // among the local files.
  EXPECT_EQ(r.out, "state file " + env_.state_path() + "\n"
                   "  " + std::to_string(text.size()) + " bytes, last changed 2025-03-01 09:15:00 (local time)\n"
                   "apple sales: 4 day(s), newest " + day_before(1) + ", oldest " + day_before(40) +
                   ", 2 of them without sales\n" + window(365) +
                   "apple reviews: 2 app(s)\n"
                   "  app 1234567: 3 review(s)\n"
                   "  app 89: 1 review(s)\n"
                   "pushed files: 5\n"
                   "  bucket objects: 3, newest month 2024-02 (gs://" + kBucket +
                   "/stats/installs/installs_com.example.app_202402_country.csv)\n"
                   "  local files: 2, newest month 2024-03 (/home/u/Downloads/earnings_202403_77.csv)\n");
  EXPECT_EQ(r.err, "");
  // Reading the state must leave it byte for byte as it was.
  EXPECT_EQ(*testing::read_whole_file(env_.state_path()), text);
}

// A dead App Store Connect: a port that refuses connections, and a server
// that accepts and closes without a word.
class DeadServiceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_env("TALLYHAVEN_TEST_SKIP_RETRY_WAITS", "1");
    key_ = env_.write_home_file("keys/AuthKey.p8", TestKey::ec("P-256").pkcs8_pem());
    // One prefix answers the uploads, the batches and the heartbeat alike, since these tests care
    // about whether a request arrives and not about differing replies.
    ingest_.script_prefix("POST", "/api/ingest/v1/", {json_answer(200, R"({"status":"stored"})")});
    asc_.script("GET", "/v1/apps", {json_answer(200, R"({"data":[]})")});
    asc_.script("GET", "/v1/salesReports", {answer(200, kReport)});
  }

  // The address of App Store Connect is the one thing that varies. Writing the config again moves
  // the next run to another server while the home folder, and with it the state file, stays.
  void write_config(const std::string& api_base) {
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"" + kToken +
                      "\"\n[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"~/keys/AuthKey.p8\"\n"
                      "vendor_number = \"85012345\"\napi_base = \"" + api_base + "\"\n");
  }

  // The run stops after three days with one line, ends Failed, still sends
  // the heartbeat with the stop, and leaves the days for the next run,
  // which fetches all of them.
  void expect_stop_after_three_days(const RunResult& r, const std::string& today) {
    // A skip inside a helper returns from the helper alone. The callers make this their last
    // statement, so nothing runs after it.
    if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
    EXPECT_EQ(r.status, 1) << r.err;
    // The three days that failed count with the 27 not tried.
    const std::string stop = "App Store Connect gave no answer for 3 days in a row; stopped with 30 day(s) "
                             "left for the next run";
    std::vector<std::string> sales_errors;
    std::size_t at = 0;
    // Collects the lines of the sales scope and passes over others, since the app listing uses the
    // same dead address and may report errors too. Each search starts at the end of the line found
    // before, so no line is taken twice.
    while ((at = r.err.find("  error [apple_sales] ", at)) != std::string::npos) {
      std::size_t end = r.err.find('\n', at);
      sales_errors.push_back(r.err.substr(at, end - at));
      at = end;
    }
    // Three lines for the days that were tried plus one for the stop. A fourth day's line would
    // mean that the run went on too long.
    ASSERT_EQ(sales_errors.size(), 4u) << r.err;
    for (int age = 1; age <= 3; ++age) {
      // The text after "network: " is left open, because a refused and a dropped connection are
      // described differently.
      EXPECT_TRUE(sales_errors[age - 1].starts_with("  error [apple_sales] " + day_before(age) +
                                                    ": GET /v1/salesReports: network: "))
          << sales_errors[age - 1];
    }
    EXPECT_EQ(sales_errors[3], "  error [apple_sales] " + stop);
    EXPECT_TRUE(r.out.starts_with("Apple sales: checking 30 day(s) (" + day_before(1) + " back to " +
                                  day_before(30) + ")\n"))
        << r.out;
    auto beats = ingest_.requests_to("POST", "/api/ingest/v1/heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    // The service has to learn of the early stop, so the same sentence must be in the heartbeat.
    EXPECT_NE(beats[0].body.find(stop), std::string::npos) << beats[0].body;
    EXPECT_TRUE(ingest_.requests_to("POST", "/api/ingest/v1/report").empty());

    // The second run keeps the state of the first but talks to the working server.
    write_config(asc_.url());
    RunResult next = env_.run({"apple", "sync", "--days", "30"});
    EXPECT_EQ(next.status, 0) << next.err;
    // Thirty requests show that the three failed days and the 27 untried ones were left open. The
    // first run contacted another address, so none of its requests are counted here.
    EXPECT_EQ(asc_.requests_to("GET", "/v1/salesReports").size(), 30u);
    auto state = Json::parse(*testing::read_whole_file(env_.state_path()));
    EXPECT_EQ(state["apple_sales"].size(), 30u);
  }

  HttpsServer asc_;
  HttpsServer ingest_;
  E2eEnv env_;
  std::string key_;
};

TEST_F(DeadServiceE2e, APortThatRefusesConnectionsStopsTheSalesPhaseAfterThreeDays) {
  // The connection attempt itself is refused, so no TLS handshake takes place.
  write_config("https://127.0.0.1:" + std::to_string(refused_port()));
  const std::string today = day_before(0);
  RunResult r = env_.run({"apple", "sync", "--days", "30"});
  expect_stop_after_three_days(r, today);
}

TEST_F(DeadServiceE2e, AServerThatAcceptsAndClosesStopsTheSalesPhaseAfterThreeDays) {
  // This server takes the place of asc_ for the first run only; the helper switches the config to
  // asc_ for the second.
  HttpsServer silent;
  silent.set_default(testing::dropped_connection());
  write_config(silent.url());
  const std::string today = day_before(0);
  RunResult r = env_.run({"apple", "sync", "--days", "30"});
  expect_stop_after_three_days(r, today);
}

TEST_F(DeadServiceE2e, OneUnansweredDayBetweenAnsweredOnesKeepsItsOwnLineAndTheRunGoesOn) {
  write_config(asc_.url());
  // Day 1 is answered; day 2 gets no answer on any of its tries; every
  // later day is answered.
  std::vector<testing::Answer> answers = {answer(200, kReport)};
  // Four drops: libcurl may spend two on the first try, as it sends once
  // more by itself when a reused connection dies; a fourth drop left over
  // is then the first try of day 3, which its retry gets past.
  for (int i = 0; i < 4; ++i) answers.push_back(testing::dropped_connection());
  // This last answer is repeated for the remaining days, so the days after the gap are served
  // normally.
  answers.push_back(answer(200, kReport));
  asc_.script("GET", "/v1/salesReports", answers);
  const std::string today = day_before(0);
  RunResult r = env_.run({"apple", "sync", "--days", "5"});
  if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
  EXPECT_EQ(r.status, 1) << r.err;
  // The gap keeps the date of its own day. A single unanswered day is below the limit of three in
  // a row, so the run goes on.
  EXPECT_TRUE(r.err.starts_with("  error [apple_sales] " + day_before(2) + ": GET /v1/salesReports: network: "))
      << r.err;
  // Exactly one line on standard error: the failed day, with neither a second failed day nor a
  // stop message.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Four of the five days are uploaded, which leaves out day 2 alone.
  EXPECT_NE(r.out.find("done: sales uploaded 4 \u00b7 "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tallyhaven
