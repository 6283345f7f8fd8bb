// The next item's fetch goes out while the current item uploads. A run with
// it must send each service the requests of a run without it, in the same
// order, and write the same lines, state and exit status; never two
// requests in flight to one service. The servers answer after a short
// delay, so that the two services' requests really overlap.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/p8_keys.h"
#include "support/param_names.h"

namespace tallyhaven {
namespace {

using testing::Answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::RunResult;

constexpr int kDelayMs = 15;

Answer slow(Answer a) {
  a.delay_ms = kDelayMs;
  return a;
}

Answer report(const std::string& text) { return slow(testing::answer(200, testing::gzip_bytes(text))); }
Answer json(int status, const std::string& body, testing::HeaderPairs headers = {}) {
  Answer a = testing::json_answer(status, body);
  for (auto& h : headers) a.headers.push_back(h);
  return slow(a);
}
Answer stored() { return json(200, R"({"status":"stored"})"); }
// Answers held long enough that the upload and the fetch sent ahead are
// at their servers together, however slowly a loaded machine (or a
// sanitizer) starts either of them.
Answer held(Answer a) {
  a.delay_ms = 600;
  return a;
}
Answer stored_slowly() { return held(stored()); }
Answer busy() { return json(503, R"({"error":"busy"})", {{"Retry-After", "0"}}); }
Answer no_sales() {
  return json(404, R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date specified."}]})");
}
Answer not_yet() {
  return json(404, R"({"errors":[{"code":"NOT_FOUND","detail":"The report you requested is not available yet."}]})");
}
// A minute's budget under its reserve: each request waits for its share.
Answer paced(const std::string& text) {
  Answer a = report(text);
  a.headers.push_back({"X-Rate-Limit", "user-hour-lim:3600;user-hour-rem:3000;user-minute-lim:100;user-minute-rem:3;"});
  return a;
}

struct Case {
  const char* name;
  int days;
  std::vector<Answer> sales;    // GET /v1/salesReports, in order
  std::vector<Answer> uploads;  // POST /api/ingest/v1/report, in order
  bool dry_run = false;
  // A 401 ends the run while the next day's fetch is in flight: that one
  // request more reaches the store, and nothing of it is recorded.
  bool one_fetch_dropped = false;
  bool verbose = false;  // a line per request and per retry wait
};

struct Seen {
  RunResult result;
  std::vector<std::string> store;   // method and target, in arrival order
  std::vector<std::string> ingest;  // method, target and body
  std::string state;                // the state file, "" when there is none
  std::vector<long> waits;          // the pauses, in whole seconds
  int most_in_flight = 0;           // to one service
  int most_in_flight_together = 0;  // to both
};

Seen finish(const E2eEnv& env, const HttpsServer& store, const HttpsServer& ingest, const std::string& wait_log,
            const std::vector<std::string>& args);

Seen run(const Case& c, bool ahead) {
  HttpsServer store;
  HttpsServer ingest;
  store.count_together_with(ingest);
  E2eEnv env;
  const testing::TestKey key = testing::TestKey::ec("P-256");
  env.write_home_file("keys/AuthKey_KEY1234567.p8", key.pkcs8_pem());
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"t0ken\"\n[apple]\nkey_id = \"KEY1234567\"\n"
                   "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\nkey_path = \"~/keys/AuthKey_KEY1234567.p8\"\n"
                   "vendor_number = \"85012345\"\napi_base = \"" + store.url() + "\"\n");
  store.script("GET", "/v1/salesReports", c.sales);
  store.script("GET", "/v1/apps", {json(200, R"({"data":[]})")});
  ingest.script("POST", "/api/ingest/v1/report", c.uploads);
  ingest.script("POST", "/api/ingest/v1/heartbeat", {json(200, R"({"status":"ok"})")});
  const std::string wait_log = (env.work() / "waits.txt").string();
  env.set_env("TALLYHAVEN_TEST_WAIT_LOG", wait_log);
  if (!ahead) env.set_env("TALLYHAVEN_TEST_NO_SEND_AHEAD", "1");
  std::vector<std::string> args = {"apple", "sync", "--days", std::to_string(c.days)};
  if (c.dry_run) args.insert(args.begin(), "--dry-run");
  if (c.verbose) args.insert(args.begin(), "--verbose");
  return finish(env, store, ingest, wait_log, args);
}

// Runs the program with `args` and gathers what each server saw.
Seen finish(const E2eEnv& env, const HttpsServer& store, const HttpsServer& ingest, const std::string& wait_log,
            const std::vector<std::string>& args) {
  // Each run has a folder of its own: its name is left out of what is compared.
  const std::string folder = env.work().parent_path().string();
  auto same_folder = [&folder](std::string text) {
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
      text.replace(at, folder.size(), "{folder}");
    }
    return text;
  };
  Seen seen;
  seen.result = env.run(args);
  seen.result.out = same_folder(seen.result.out);
  seen.result.err = same_folder(seen.result.err);
  for (const auto& r : store.requests()) seen.store.push_back(r.method + " " + r.target);
  for (const auto& r : ingest.requests()) seen.ingest.push_back(same_folder(r.method + " " + r.target + " " + r.body));
  if (auto text = testing::read_whole_file(env.state_path())) seen.state = same_folder(*text);
  if (auto text = testing::read_whole_file(wait_log)) {
    for (std::size_t at = 0; at < text->size();) {
      const std::size_t end = text->find('\n', at);
      seen.waits.push_back((std::stol(text->substr(at, end - at)) + 500) / 1000);
      at = end + 1;
    }
  }
  seen.most_in_flight = std::max(store.most_in_flight(), ingest.most_in_flight());
  seen.most_in_flight_together = ingest.most_in_flight_together();
  return seen;
}

void expect_same(const Seen& with, const Seen& without, bool one_fetch_dropped, const char* ahead_path) {
  EXPECT_EQ(with.result.status, without.result.status);
  EXPECT_EQ(with.result.out, without.result.out);
  EXPECT_EQ(with.result.err, without.result.err);
  EXPECT_EQ(with.state, without.state);
  EXPECT_EQ(with.ingest, without.ingest);
  EXPECT_EQ(with.waits, without.waits);
  std::vector<std::string> store = with.store;
  if (one_fetch_dropped) {
    ASSERT_EQ(store.size(), without.store.size() + 1);
    EXPECT_NE(store.back().find(ahead_path), std::string::npos) << store.back();
    store.pop_back();
  }
  EXPECT_EQ(store, without.store);
  EXPECT_LE(with.most_in_flight, 1);
  EXPECT_LE(without.most_in_flight, 1);
  EXPECT_EQ(without.most_in_flight_together, 1);
}

class Overlap : public ::testing::TestWithParam<Case> {};

TEST_P(Overlap, SameRequestsLinesAndStateAsARunWithout) {
  const Case& c = GetParam();
  expect_same(run(c, true), run(c, false), c.one_fetch_dropped, "/v1/salesReports?");
}

// The overlap happens: while a day uploads, the next day's report is being
// fetched.
TEST(OverlapHappens, TheNextDaysFetchIsInFlightWhileADayUploads) {
  const std::string text = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t3\n";
  const Case c{"three", 3, {held(report(text))}, {stored_slowly()}};
  const Seen with = run(c, true);
  ASSERT_EQ(with.result.status, 0) << with.result.err;
  EXPECT_EQ(with.most_in_flight_together, 2);
  EXPECT_EQ(with.most_in_flight, 1);
}

const std::string kA = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t3\n";
const std::string kB = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t5\n";
const std::string kC = "Provider\tSKU\tUnits\nAPPLE\tcom.example.two\t1\n";

INSTANTIATE_TEST_SUITE_P(
    AppleSales, Overlap,
    ::testing::Values(
        Case{"EveryDayStored", 5, {report(kA), no_sales(), report(kB), not_yet(), report(kC)}, {stored()}},
        Case{"TokenRefusedOnTheThirdUpload", 5, {report(kA), report(kB), report(kC), report(kA)},
             {stored(), stored(), json(401, R"({"error":"unauthorized"})")}, false, true},
        Case{"IngestDownThreeDaysInARowStopsThePhase", 6, {report(kA), report(kB), report(kC), report(kA)},
             {stored(), busy()}},
        // Three days down, then a probe from the far end that works, then
        // the days in between: none is fetched ahead out of the loop's order.
        Case{"IngestDownThreeDaysThenAProbeThatWorks", 8,
             {report(kA), report(kB), report(kC), report(kA), report(kB), report(kC), report(kA), report(kB)},
             {stored(), busy(), busy(), busy(), busy(), busy(), busy(), busy(), busy(), busy(), stored()}},
        Case{"IngestDownTwiceThenBack", 5, {report(kA), report(kB), report(kC)},
             {busy(), busy(), busy(), busy(), busy(), busy(), stored()}},
        Case{"AFetchFailsAfterAnUploadThatWorked", 4, {report(kA), report(kB), busy(), busy(), busy(), report(kC)},
             {stored()}},
        Case{"StoreDownThreeDaysInARowStopsThePhase", 6, {report(kA), busy()}, {stored()}},
        Case{"UploadRefusedWithAMessage", 4, {report(kA), report(kB), report(kC)},
             {stored(), json(400, R"({"error":"bad report"})"), stored()}},
        Case{"PacedByXRateLimit", 4, {paced(kA), paced(kB), paced(kC)}, {stored()}},
        Case{"DryRun", 4, {report(kA), no_sales(), report(kB)}, {stored()}, true},
        Case{"VerboseWithRetries", 4, {report(kA), report(kB), busy(), report(kC), report(kA)},
             {stored(), busy(), stored()}, false, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// `google sync` over a bucket of four sales reports (nothing in earnings/
// and stats/installs/).
const std::string kBucket = "pubsite_prod_rev_0123";
const std::string kObjects = "/storage/v1/b/" + kBucket + "/o";

struct GoogleCase {
  const char* name;
  std::vector<std::vector<Answer>> downloads;  // per object, in name order
  std::vector<Answer> uploads;
  bool one_fetch_dropped = false;
};

Seen run_google(const GoogleCase& c, bool ahead) {
  HttpsServer storage;
  HttpsServer ingest;
  HttpsServer oauth;
  storage.count_together_with(ingest);
  E2eEnv env;
  const testing::TestKey key = testing::TestKey::rsa(2048);
  Json account = {{"type", "service_account"},
                  {"client_email", "collector@example-project.iam.gserviceaccount.com"},
                  {"private_key", key.pkcs8_pem()}};
  env.write_home_file("keys/service-account.json", account.dump());
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"t0ken\"\n[google]\n"
                   "service_account = \"~/keys/service-account.json\"\nbucket = \"gs://" + kBucket + "/\"\n"
                   "api_base = \"" + storage.url() + "/storage/v1\"\ntoken_url = \"" + oauth.url() + "/token\"\n");
  oauth.script("POST", "/token", {json(200, R"({"access_token":"ya29.t","expires_in":3599,"token_type":"Bearer"})")});
  Json items = Json::array();
  for (std::size_t i = 0; i < c.downloads.size(); ++i) {
    const std::string name = "sales/salesreport_20240" + std::to_string(i + 1) + ".csv";
    items.push_back({{"name", name}, {"size", "100"}, {"md5Hash", "bWQ1" + std::to_string(i)}});
    storage.script("GET", kObjects + "/" + name, c.downloads[i]);
  }
  storage.script("GET", kObjects, {json(200, Json{{"items", items}}.dump()), json(200, R"({"items":[]})")});
  ingest.script("POST", "/api/ingest/v1/report", c.uploads);
  ingest.script("POST", "/api/ingest/v1/heartbeat", {json(200, R"({"status":"ok"})")});
  const std::string wait_log = (env.work() / "waits.txt").string();
  env.set_env("TALLYHAVEN_TEST_WAIT_LOG", wait_log);
  if (!ahead) env.set_env("TALLYHAVEN_TEST_NO_SEND_AHEAD", "1");
  return finish(env, storage, ingest, wait_log, {"google", "sync"});
}

class GoogleOverlap : public ::testing::TestWithParam<GoogleCase> {};

TEST_P(GoogleOverlap, SameRequestsLinesAndStateAsARunWithout) {
  const GoogleCase& c = GetParam();
  expect_same(run_google(c, true), run_google(c, false), c.one_fetch_dropped, "salesreport_");
}

Answer object(const std::string& text) { return slow(testing::answer(200, text)); }
const std::string kSales = "Order Number,Order Charged Date,Product ID\nGPA.1,2024-01-03,com.my_app\n";

TEST(OverlapHappens, TheNextObjectsDownloadIsInFlightWhileAnObjectUploads) {
  const GoogleCase c{"two", {{held(object(kSales))}, {held(object(kSales))}}, {stored_slowly()}};
  const Seen with = run_google(c, true);
  ASSERT_EQ(with.result.status, 0) << with.result.err;
  EXPECT_EQ(with.most_in_flight_together, 2);
  EXPECT_EQ(with.most_in_flight, 1);
}

INSTANTIATE_TEST_SUITE_P(
    BucketObjects, GoogleOverlap,
    ::testing::Values(
        GoogleCase{"EveryObjectStored", {{object(kSales)}, {object(kSales)}, {object(kSales)}, {object(kSales)}},
                   {stored()}},
        GoogleCase{"TokenRefusedOnTheSecondUpload",
                   {{object(kSales)}, {object(kSales)}, {object(kSales)}, {object(kSales)}},
                   {stored(), json(401, R"({"error":"unauthorized"})")}, true},
        GoogleCase{"IngestDownThreeObjectsInARowStopsThePhase",
                   {{object(kSales)}, {object(kSales)}, {object(kSales)}, {object(kSales)}}, {busy()}},
        GoogleCase{"ADownloadFailsAfterAnUploadThatWorked",
                   {{object(kSales)}, {busy()}, {object(kSales)}, {object(kSales)}}, {stored()}}),
    [](const ::testing::TestParamInfo<GoogleCase>& info) { return std::string(info.param.name); });

// `watch` over a folder of report files: while one uploads, the next is
// read and hashed.
struct WatchCase {
  const char* name;
  std::vector<Answer> uploads;
  int dangling_at = -1;  // this file is a link to nothing: it cannot be read
};

Seen run_watch(const WatchCase& c, bool ahead) {
  HttpsServer none;
  HttpsServer ingest;
  E2eEnv env;
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"t0ken\"\n");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "reports/earnings_20240" + std::to_string(i + 1) + "_1234567890.csv";
    if (i == c.dangling_at) {
      std::filesystem::create_directories(env.work() / "reports");
      std::filesystem::create_symlink(env.work() / "nowhere.csv", env.work() / name);
      continue;
    }
    env.write_work_file(name, "Description,Transaction Date,Amount\nGPA." + std::to_string(i) + ",Jan 3,0.99\n");
  }
  ingest.script("POST", "/api/ingest/v1/report", c.uploads);
  const std::string wait_log = (env.work() / "waits.txt").string();
  env.set_env("TALLYHAVEN_TEST_WAIT_LOG", wait_log);
  if (!ahead) env.set_env("TALLYHAVEN_TEST_NO_SEND_AHEAD", "1");
  return finish(env, none, ingest, wait_log, {"watch", (env.work() / "reports").string()});
}

class WatchOverlap : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchOverlap, SameRequestsLinesAndStateAsARunWithout) {
  expect_same(run_watch(GetParam(), true), run_watch(GetParam(), false), false, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, WatchOverlap,
    ::testing::Values(WatchCase{"EveryFileStored", {stored()}},
                      WatchCase{"TokenRefusedOnTheSecondUpload", {stored(), json(401, R"({"error":"unauthorized"})")}},
                      WatchCase{"IngestDownThreeFilesInARowStopsThePass", {busy()}},
                      WatchCase{"AFileThatCannotBeReadAfterAnUploadThatWorked", {stored()}, 1},
                      WatchCase{"UploadRefusedWithAMessage", {stored(), json(400, R"({"error":"bad report"})"), stored()}}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallyhaven
