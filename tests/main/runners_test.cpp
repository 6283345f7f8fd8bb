// Each runner in process, in a test environment: its main path and its
// errors, with the services answered by a routing agent at the seam.

#include "main/runners.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/forwarding_file_system.h"
#include "base/json_text.h"
#include "config/config.h"
#include "state/state.h"
#include "support/file_bytes.h"
#include "support/p8_keys.h"
#include "support/recording_agent.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::raw_answer;
using testing::SeenRequest;

constexpr const char* kIngest = "https://ingest.test";
constexpr const char* kAsc = "https://asc.test";

// Answers by URL prefix, the longest match first; anything else is 404.
class RunnerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    test.env.agents = [this](Service) -> std::unique_ptr<HttpAgent> {
      return std::make_unique<testing::RecordingAgent>(
          requests, [this](const SeenRequest& r) -> SendOutcome {
            const auto* route = testing::longest_prefix_route(routes, r.url);
            return route != nullptr ? SendOutcome(*route) : SendOutcome(raw_answer(404, ""));
          });
    };
    state_path = (dir.path() / "state.json").string();
  }

  Config config_with(const std::string& toml) {
    const std::string path = dir.write("collector.toml", "server = \"" + std::string(kIngest) +
                                                             "\"\ntoken = \"t0ken\"\nstate_file = \"" +
                                                             state_path + "\"\n" + toml);
    return load_config(*test.env.files, path).value();
  }
  std::string apple_section() {
    const std::string key = dir.write("AuthKey.p8", testing::TestKey::ec("P-256").pkcs8_pem());
    return "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"" + key +
           "\"\nvendor_number = \"85012345\"\napi_base = \"" + kAsc + "\"\n";
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const SeenRequest& r : *requests) out.push_back(r.url);
    return out;
  }
  bool sent_to(const std::string& prefix) const {
    for (const SeenRequest& r : *requests) {
      if (r.url.starts_with(prefix)) return true;
    }
    return false;
  }

  testing::TempDir dir;
  testing::TestEnv test;
  std::shared_ptr<std::vector<SeenRequest>> requests = std::make_shared<std::vector<SeenRequest>>();
  std::map<std::string, RawResponse> routes = {
      {std::string(kIngest) + "/api/ingest/v1/", raw_answer(200, R"({"status":"stored"})")}};
  std::string state_path;
};

TEST_F(RunnerFixture, AppleSyncSendsTheDayTheCatalogAndTheHeartbeat) {
  routes[std::string(kAsc) + "/v1/salesReports"] =
      raw_answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date."}]})");
  routes[std::string(kAsc) + "/v1/apps"] = raw_answer(200, R"({"data":[]})");
  const Config config = config_with(apple_section());
  RunOutcome outcome = run_apple_sync(test.env, RunContext{config, state_path, false}, AppleSyncRequest{1});
  EXPECT_EQ(outcome, RunOutcome::success()) << test.console->err_text();
  EXPECT_EQ(test.console->out_text(),
            "Apple sales: checking 1 day(s) (2025-02-28 back to 2025-02-28)\n"
            "  2025-02-28: no sales\n"
            "Apple apps: 0 app(s), 0 release item(s)\n"
            "Apple reviews: 0 sent\n"
            "done: sales uploaded 0 \u00b7 no sales 1 \u00b7 not published yet 0 \u00b7 unchanged 0 \u00b7 "
            "kept 0 \u00b7 apps 0 \u00b7 releases 0 \u00b7 reviews 0 \u00b7 errors 0\n");
  EXPECT_EQ(urls().back(), std::string(kIngest) + "/api/ingest/v1/heartbeat");
  EXPECT_EQ(load_state(test.env, state_path).apple_sales.at("2025-02-28"), "no_data");
}

TEST_F(RunnerFixture, AppleSyncInADryRunLeavesTheStateAlone) {
  routes[std::string(kAsc) + "/v1/salesReports"] =
      raw_answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"no sales"}]})");
  const Config config = config_with(apple_section());
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  RunOutcome outcome = run_apple_sync(test.env, RunContext{config, state_path, true}, AppleSyncRequest{1});
  fs::current_path(old);
  EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);  // the apps listing answers 404
  EXPECT_FALSE(fs::exists(state_path));
  EXPECT_FALSE(sent_to(kIngest));
  EXPECT_TRUE(fs::exists(dir.path() / "tallyhaven-dry-run" / "heartbeat.json"));
}

TEST_F(RunnerFixture, AppleRunnersRejectAMissingSectionAndReportAnUnreadableKey) {
  const Config bare = config_with("");
  EXPECT_EQ(run_apple_sync(test.env, RunContext{bare, state_path, false}, AppleSyncRequest{}),
            RunOutcome::rejected("config: no [apple] section (key_id, issuer_id, key_path, vendor_number)"));
  EXPECT_EQ(run_apple_finance(test.env, RunContext{bare, state_path, false}, {"2024-05", "ZZ"}).kind,
            RunOutcome::Kind::Rejected);

  const std::string missing = (dir.path() / "none.p8").string();
  const Config no_key = config_with("[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"" + missing +
                                    "\"\nvendor_number = \"1\"\n");
  RunOutcome outcome = run_apple_sync(test.env, RunContext{no_key, state_path, false}, AppleSyncRequest{});
  // Rejected like the same key in `apple finance`, after the heartbeat.
  EXPECT_EQ(outcome,
            RunOutcome::rejected("cannot read App Store Connect key " + missing + ": No such file or directory"));
  EXPECT_EQ(test.console->err_text(), "");
  EXPECT_EQ(urls(), (std::vector<std::string>{std::string(kIngest) + "/api/ingest/v1/heartbeat"}));
}

TEST_F(RunnerFixture, AppleFinanceUploadsTheReportOrSaysWhyNot) {
  routes[std::string(kAsc) + "/v1/financeReports"] = raw_answer(200, "a\tb\n");
  const Config config = config_with(apple_section());
  EXPECT_EQ(run_apple_finance(test.env, RunContext{config, state_path, false}, {"2024-05", "US"}),
            RunOutcome::success());
  EXPECT_EQ(test.console->out_text(), "apple_finance 2024-05:US: 4 bytes \u2192 stored\n");

  routes[std::string(kAsc) + "/v1/financeReports"] = raw_answer(403, "denied");
  EXPECT_EQ(run_apple_finance(test.env, RunContext{config, state_path, false}, {"2024-05", "US"}),
            RunOutcome::failed());
  EXPECT_EQ(test.console->err_text(), "error: financeReports 2024-05 US: HTTP 403 denied\n");
}

TEST_F(RunnerFixture, GoogleSyncListsTheBucketAndSendsTheHeartbeat) {
  const std::string key = dir.write(
      "sa.json", Json{{"client_email", "c@p.iam.gserviceaccount.com"},
                      {"private_key", testing::TestKey::rsa(2048).pkcs8_pem()}}.dump());
  routes["https://oauth.test/token"] = raw_answer(200, R"({"access_token":"ya29"})");
  routes["https://gcs.test/b/pubsite_prod_1/o"] = raw_answer(200, R"({"items":[]})");
  const Config config = config_with("[google]\nservice_account = \"" + key +
                                    "\"\nbucket = \"gs://pubsite_prod_1\"\ntoken_url = "
                                    "\"https://oauth.test/token\"\napi_base = \"https://gcs.test\"\n");
  EXPECT_EQ(run_google_sync(test.env, RunContext{config, state_path, false}, {}), RunOutcome::success())
      << test.console->err_text();
  EXPECT_EQ(test.console->out_text(),
            "done: google reports pushed 0 \u00b7 unchanged 0 \u00b7 skipped 0 \u00b7 errors 0\n");
  EXPECT_EQ(urls().back(), std::string(kIngest) + "/api/ingest/v1/heartbeat");

  const Config bare = config_with("");
  EXPECT_EQ(run_google_sync(test.env, RunContext{bare, state_path, false}, {}),
            RunOutcome::rejected("config: no [google] section (service_account, bucket)"));
}

TEST_F(RunnerFixture, PushPrintsTheAnswerAndARefusedTokenIsUnauthorized) {
  const std::string file = dir.write("report.csv", "a,b\n");
  const Config config = config_with("");
  const PushRequest request{file, "google_sales", "2024-05", std::nullopt};
  EXPECT_EQ(run_push(test.env, RunContext{config, state_path, false}, request), RunOutcome::success());
  EXPECT_EQ(test.console->out_text(), "google_sales 2024-05: stored (rows -)\n");

  routes[std::string(kIngest) + "/api/ingest/v1/"] = raw_answer(401, "");
  EXPECT_EQ(run_push(test.env, RunContext{config, state_path, false}, request), RunOutcome::unauthorized());
}

TEST_F(RunnerFixture, WatchPushesANewReportOnceAndRemembersIt) {
  dir.write("in/salesreport_202405.csv", "a,b\n");
  const Config config = config_with("");
  const WatchRequest request{(dir.path() / "in").string(), std::nullopt};
  EXPECT_EQ(run_watch(test.env, RunContext{config, state_path, false}, request), RunOutcome::success());
  EXPECT_EQ(run_watch(test.env, RunContext{config, state_path, false}, request), RunOutcome::success());
  EXPECT_EQ(requests->size(), 1u);
  EXPECT_EQ(load_state(test.env, state_path).pushed_files.size(), 1u);

  const Config no_token = load_config(*test.env.files, dir.write("empty.toml", "")).value();
  EXPECT_EQ(run_watch(test.env, RunContext{no_token, state_path, false}, request).kind,
            RunOutcome::Kind::Rejected);
}

// The probe of check's metrics folder, left by a check that was stopped,
// is known by its errno: another C library or locale words EEXIST otherwise.
class ProbeLeftBehind final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(const std::string& path,
                                                                             WriteMode mode) override {
    if (path.ends_with(".check") && !refused_) {
      refused_ = true;
      return std::unexpected(FileError("Le fichier existe", EEXIST));
    }
    return ForwardingFileSystem::open_for_writing(path, mode);
  }

 private:
  bool refused_ = false;
};

TEST_F(RunnerFixture, CheckReplacesAMetricsProbeLeftBehindWhateverTheErrorSays) {
  const std::string metrics = (dir.path() / "tallyhaven.prom").string();
  const Config config = config_with("[monitor]\nmetrics_file = \"" + metrics + "\"\n");
  Env env = test.env;
  env.files = std::make_shared<ProbeLeftBehind>(test.env.files);
  (void)run_check(env, RunContext{config, state_path, false}, CheckRequest{});
  EXPECT_NE(test.console->out_text().find("  ok   metrics_file " + metrics + ": its folder exists and takes new files\n"),
            std::string::npos)
      << test.console->out_text();
}

// The line that check asks to add loads as TOML, also for a configuration
// whose name holds a quote or a backslash.
TEST_F(RunnerFixture, CheckSuggestsAStateFileLineThatLoads) {
  const std::string path = dir.write("o\"ne\\acct.toml", "server = \"" + std::string(kIngest) + "\"\ntoken = \"t0ken\"\n");
  const Config config = load_config(*test.env.files, path).value();
  (void)run_check(test.env, RunContext{config, state_path, false, nullptr, path}, CheckRequest{});
  const std::string& err = test.console->err_text();
  const std::string marker = "add `";
  const std::size_t from = err.find(marker);
  ASSERT_NE(from, std::string::npos) << err;
  const std::size_t to = err.find("` to it\n", from);
  ASSERT_NE(to, std::string::npos) << err;
  const std::string line = err.substr(from + marker.size(), to - from - marker.size());
  const std::string suggested = dir.write("suggested.toml", line + "\n");
  auto loaded = load_config(*test.env.files, suggested);
  ASSERT_TRUE(loaded) << line << ": " << loaded.error();
  EXPECT_EQ(loaded->state_file, std::optional<std::string>(state_file_for_config(path)));
}

}  // namespace
}  // namespace tallyhaven
