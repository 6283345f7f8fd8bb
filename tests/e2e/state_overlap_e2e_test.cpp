// Runs that share one state file: started together they keep each other's
// entries, and killed at any moment they leave a state that holds what the
// service acknowledged and nothing it never received.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/json_text.h"
#include "state/state.h"
#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/p8_keys.h"
#include "support/process.h"
#include "support/state_loading.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;
using testing::RunResult;

constexpr const char* kReportPath = "/api/ingest/v1/report";
const std::string kBucket = "pubsite_prod_rev_0123";
const std::string kObjectsPath = "/storage/v1/b/" + kBucket + "/o";

using testing::Loaded;
using testing::load_capturing;

// Answers that take a moment, so that runs started together overlap for
// most of their uploads.
testing::Answer slow_stored(int delay_ms) {
  testing::Answer stored = json_answer(200, R"({"status":"stored"})");
  stored.delay_ms = delay_ms;
  return stored;
}

// The i-th of a row of distinct Google Play sales report names, one a month.
std::string sales_report_name(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "salesreport_2%03d%02d.csv", i / 12 + 100, i % 12 + 1);
  return name;
}

std::string sales_csv(int i) {
  return "Order Number,Order Charged Date,Product ID\nGPA." + std::to_string(i) + ",2024-01-03,com.example\n";
}

// Both runs at once, each in its own thread because run_binary waits.
std::pair<RunResult, RunResult> run_together(const E2eEnv& env, const std::vector<std::string>& first,
                                             const std::vector<std::string>& second) {
  RunResult a, b;
  std::thread other([&] { b = env.run(second); });
  a = env.run(first);
  other.join();
  return {a, b};
}

// The files of `folder` under work(), as the state keys them.
std::map<std::string, std::string> keys_by_filename(const E2eEnv& env, const std::string& folder) {
  std::map<std::string, std::string> keys;
  for (const auto& entry : fs::directory_iterator(env.work() / folder)) {
    keys[entry.path().filename().string()] = fs::canonical(entry.path()).string();
  }
  return keys;
}

TEST(StateOverlap, TwoWatchRunsOverTwoFoldersKeepEveryFile) {
  HttpsServer server;
  E2eEnv env;
  env.write_config("server = \"" + server.url() + "\"\ntoken = \"t0ken-w\"\n");
  server.script("POST", kReportPath, {slow_stored(5)});
  constexpr int kFiles = 25;
  for (int i = 0; i < kFiles; ++i) {
    env.write_work_file("one/" + sales_report_name(i), sales_csv(i));
    env.write_work_file("two/" + sales_report_name(i), sales_csv(1000 + i));
  }

  auto [one, two] = run_together(env, {"watch", "one"}, {"watch", "two"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(one.err + two.err, "");
  ASSERT_EQ(server.requests().size(), 2u * kFiles);

  Loaded loaded = load_capturing(env.state_path());
  EXPECT_EQ(loaded.err, "");
  std::map<std::string, std::string> expected;
  for (const char* folder : {"one", "two"}) {
    for (const auto& [name, key] : keys_by_filename(env, folder)) {
      expected[key] = sha256_hex(*testing::read_whole_file(key));
    }
  }
  EXPECT_EQ(loaded.state.pushed_files, expected);
  // The last run to end folded everything into the file.
  EXPECT_EQ(*testing::read_whole_file(env.state_path()), state_text(loaded.state));

  server.clear_requests();
  auto [again_one, again_two] = run_together(env, {"watch", "one"}, {"watch", "two"});
  EXPECT_EQ(again_one.status, 0) << again_one.err;
  EXPECT_EQ(again_two.status, 0) << again_two.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST(StateOverlap, AppleSyncBesideGoogleSyncKeepsBothMaps) {
  HttpsServer ingest, asc, oauth, storage, play;
  E2eEnv env;
  const testing::TestKey apple_key = testing::TestKey::ec("P-256");
  const testing::TestKey google_key = testing::TestKey::rsa(2048);
  env.write_home_file("keys/AuthKey_KEY1234567.p8", apple_key.pkcs8_pem());
  Json service_account = {{"type", "service_account"},
                          {"client_email", "collector@example-project.iam.gserviceaccount.com"},
                          {"private_key", google_key.pkcs8_pem()},
                          {"token_uri", "https://oauth2.invalid/token"}};
  env.write_home_file("keys/service-account.json", pretty_json(service_account));
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"ingest-token-1\"\n"
                   "[apple]\nkey_id = \"KEY1234567\"\n"
                   "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
                   "key_path = \"~/keys/AuthKey_KEY1234567.p8\"\nvendor_number = \"85012345\"\n"
                   "api_base = \"" + asc.url() + "\"\n"
                   "[google]\nservice_account = \"~/keys/service-account.json\"\n"
                   "bucket = \"gs://" + kBucket + "/\"\n"
                   "api_base = \"" + storage.url() + "/storage/v1\"\n"
                   "token_url = \"" + oauth.url() + "/token\"\n");
  env.set_env("TALLYHAVEN_TEST_PLAY_BASE", play.url() + "/androidpublisher/v3/applications");
  ingest.script_prefix("POST", "/api/ingest/v1/", {slow_stored(5)});
  constexpr int kDays = 30;
  constexpr int kObjects = 24;
  // Both services answer every run alike: the same report for the same day,
  // the same listing.
  auto serve = [&] {
    std::vector<testing::Answer> reports;
    for (int i = 0; i < kDays; ++i) reports.push_back(answer(200, "report of day " + std::to_string(i)));
    asc.script("GET", "/v1/salesReports", reports);
    Json items = Json::array();
    for (int i = 0; i < kObjects; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "sales/salesreport_20%02d%02d.csv", 20 + i / 12, i % 12 + 1);
      items.push_back({{"name", name}, {"size", "100"}, {"md5Hash", "md5-" + std::to_string(i)}});
      storage.script("GET", kObjectsPath + "/" + name, {answer(200, sales_csv(i))});
    }
    storage.script("GET", kObjectsPath, {json_answer(200, compact_json(Json{{"items", items}})),
                                         json_answer(200, "{}"), json_answer(200, "{}")});
  };
  serve();
  asc.script("GET", "/v1/apps", {json_answer(200, R"({"data":[]})")});
  oauth.script("POST", "/token", {json_answer(200, R"({"access_token":"ya29.e2e","expires_in":3599,"token_type":"Bearer"})")});

  auto [apple, google] = run_together(env, {"apple", "sync", "--days", std::to_string(kDays)},
                                      {"google", "sync"});
  ASSERT_EQ(apple.status, 0) << apple.err << apple.out;
  ASSERT_EQ(google.status, 0) << google.err << google.out;

  std::set<std::string> days_sent, objects_sent;
  for (const RecordedRequest& r : ingest.requests_to("POST", kReportPath)) {
    if (r.param("kind") == "apple_sales") days_sent.insert(r.param("period"));
    if (r.param("kind") == "google_sales") objects_sent.insert("gs://" + kBucket + "/sales/" + r.param("filename"));
  }
  ASSERT_EQ(days_sent.size(), static_cast<std::size_t>(kDays));
  ASSERT_EQ(objects_sent.size(), static_cast<std::size_t>(kObjects));
  Loaded loaded = load_capturing(env.state_path());
  EXPECT_EQ(loaded.err, "");
  std::set<std::string> days_kept, objects_kept;
  for (const auto& [day, digest] : loaded.state.apple_sales) days_kept.insert(day);
  for (const auto& [key, md5] : loaded.state.pushed_files) objects_kept.insert(key);
  EXPECT_EQ(days_kept, days_sent);
  EXPECT_EQ(objects_kept, objects_sent);
  EXPECT_EQ(*testing::read_whole_file(env.state_path()), state_text(loaded.state));

  ingest.clear_requests();
  serve();
  auto [apple_again, google_again] =
      run_together(env, {"apple", "sync", "--days", std::to_string(kDays)}, {"google", "sync"});
  EXPECT_EQ(apple_again.status, 0) << apple_again.err;
  EXPECT_EQ(google_again.status, 0) << google_again.err;
  EXPECT_TRUE(ingest.requests_to("POST", kReportPath).empty());
}

// Two runs of `apple sync` on one state, started together over the same 30
// days: the second waits for the first and then finds every day recorded,
// so each day is uploaded once in all.
TEST(StateOverlap, TwoAppleSyncsStartedTogetherUploadEachDayOnce) {
  HttpsServer ingest, asc;
  E2eEnv env;
  const testing::TestKey apple_key = testing::TestKey::ec("P-256");
  env.write_home_file("keys/AuthKey_KEY1234567.p8", apple_key.pkcs8_pem());
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"ingest-token-1\"\n"
                   "[apple]\nkey_id = \"KEY1234567\"\n"
                   "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
                   "key_path = \"~/keys/AuthKey_KEY1234567.p8\"\nvendor_number = \"85012345\"\n"
                   "api_base = \"" + asc.url() + "\"\n");
  ingest.script_prefix("POST", "/api/ingest/v1/", {slow_stored(5)});
  // Every day's report alike, whichever run asks and in whatever order.
  asc.script("GET", "/v1/salesReports", {answer(200, "the report of every day")});
  asc.script("GET", "/v1/apps", {json_answer(200, R"({"data":[]})")});
  constexpr int kDays = 30;
  const std::vector<std::string> sync = {"apple", "sync", "--days", std::to_string(kDays)};

  auto [first, second] = run_together(env, sync, sync);
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  std::map<std::string, int> uploads;
  for (const RecordedRequest& r : ingest.requests_to("POST", kReportPath)) {
    if (r.param("kind") == "apple_sales") ++uploads[r.param("period")];
  }
  EXPECT_EQ(uploads.size(), static_cast<std::size_t>(kDays));
  int sent = 0;
  for (const auto& [day, count] : uploads) sent += count;
  EXPECT_LE(sent, kDays + 1);  // at most the one in flight when the second run started
  const std::string waited = "another `apple sync` is running on " + fs::canonical(env.state_path()).string() +
                             "; waiting for it to end (at most 10 minutes)\n";
  // Whichever came second (unless it started after the first had ended)
  // said so, once.
  auto lines = [&](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find(waited); at != std::string::npos; at = out.find(waited, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(lines(first.out) + lines(second.out), 1u) << first.out << "\n" << second.out;
  EXPECT_EQ(first.err + second.err, "");
  Loaded loaded = load_capturing(env.state_path());
  EXPECT_EQ(loaded.state.apple_sales.size(), static_cast<std::size_t>(kDays));
}

// SIGKILL at random moments of a watch run, over and over: whatever moment
// it strikes, the state loads without a word, every file it records was
// received by the service, and of the files the service answered at most
// the one in flight at the kill is missing.
TEST(StateOverlap, KilledAtRandomMomentsTheStateHoldsWhatWasAcknowledged) {
  HttpsServer server;
  E2eEnv env;
  env.write_config("server = \"" + server.url() + "\"\ntoken = \"t0ken-w\"\n");
  server.script("POST", kReportPath, {slow_stored(2)});
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) env.write_work_file("reports/" + sales_report_name(i), sales_csv(i));
  const std::map<std::string, std::string> keys = keys_by_filename(env, "reports");
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> moment_ms(0, 250);
  std::set<std::string> ever_received;
  for (int round = 0; round < 15; ++round) {
    const State before = load_capturing(env.state_path()).state;
    server.clear_requests();
    testing::RunOptions options;
    options.args = {"watch", "reports"};
    options.env = env.env();
    options.cwd = env.work().string();
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(moment_ms(random));
    options.kill_when = [kill_at] { return std::chrono::steady_clock::now() >= kill_at; };
    RunResult r = testing::run_binary(TALLYHAVEN_E2E_BINARY, options);
    const bool finished = r.status == 0;

    std::set<std::string> received;
    for (const RecordedRequest& sent : server.requests()) received.insert(keys.at(sent.param("filename")));
    ever_received.insert(received.begin(), received.end());
    Loaded after = load_capturing(env.state_path());
    ASSERT_EQ(after.err, "") << "round " << round;
    if (auto file = testing::read_whole_file(env.state_path())) {
      ASSERT_TRUE(parse_state_text(*file)) << "round " << round;
    }
    for (const auto& [key, digest] : after.state.pushed_files) {
      EXPECT_TRUE(ever_received.contains(key)) << key;
      EXPECT_EQ(digest, sha256_hex(*testing::read_whole_file(key))) << key;
    }
    for (const auto& [key, digest] : before.pushed_files) {
      EXPECT_TRUE(after.state.pushed_files.contains(key)) << key;
    }
    std::size_t answered_but_missing = 0;
    for (const std::string& key : received) {
      if (!after.state.pushed_files.contains(key)) ++answered_but_missing;
    }
    EXPECT_LE(answered_but_missing, finished ? 0u : 1u) << "round " << round;
  }
  // A last run left to end sends what the killed ones did not record.
  RunResult last = env.run({"watch", "reports"});
  ASSERT_EQ(last.status, 0) << last.err;
  Loaded done = load_capturing(env.state_path());
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.state.pushed_files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(*testing::read_whole_file(env.state_path()), state_text(done.state));
}

}  // namespace
}  // namespace tallyhaven
