/*
 * Checks how the command line's settings become an ingest client, and how an ingest error becomes
 * console text and a run outcome. A token pair is chosen from the config first, then
 * build_ingest_client turns it into either a dry-run recorder or an HTTP client, held as
 * alternatives in client->form. The fixture moves each building test into a temporary folder,
 * since the recorder writes below the current directory.
 */
#include "main/ingest_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_bytes.h"
#include "support/test_env.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;

// The recorder's folder is relative to the current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current directory belongs to the whole process, so the old one is kept and put back for
    // the tests that follow.
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process is no longer inside the folder by then.
  void TearDown() override { fs::current_path(old_); }
  testing::TempDir dir_;
  fs::path old_;
};

using BuildIngestClient = InTempDir;

TEST_F(BuildIngestClient, DryRunAnnouncesThenOpensTheRecorderWithoutAToken) {
  Config config;  // no token at all
  testing::TestEnv test;
  auto client = build_ingest_client(test.env, RunContext{config, "", true}, top_level_tokens(config));
  EXPECT_EQ(test.console->out_text(),
            "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n");
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_TRUE(std::holds_alternative<DryRunRecorder>(client->form));
  EXPECT_EQ(std::get<DryRunRecorder>(client->form).folder, "tallyhaven-dry-run");
  // Opening the recorder already creates the file, empty, before any payload is recorded.
  EXPECT_EQ(testing::read_whole_file("tallyhaven-dry-run/requests.jsonl").value(), "");
}

TEST_F(BuildIngestClient, DryRunAnnouncesEvenWhenTheFolderCannotBeMade) {
  // A plain file under the folder's name makes creating the folder fail.
  dir_.write("tallyhaven-dry-run", "a file in the way");
  Config config;
  testing::TestEnv test;
  auto client = build_ingest_client(test.env, RunContext{config, "", true}, top_level_tokens(config));
  EXPECT_EQ(test.console->out_text(),
            "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n");
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().starts_with("dry-run dir tallyhaven-dry-run: ")) << client.error();
}

TEST_F(BuildIngestClient, RealRunNeedsAToken) {
  Config config;
  testing::TestEnv test;
  auto missing = build_ingest_client(test.env, RunContext{config, "", false}, top_level_tokens(config));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "config: no `token` or `token_file` (create one in TallyHaven \u2192 Settings \u2192 Connections)");
  EXPECT_FALSE(fs::exists("tallyhaven-dry-run"));

  config.server = "https://ingest.example//";
  // The stray space and line feed must be trimmed, or they would end up inside the Authorization
  // header.
  config.token = " tok-1\n";
  auto client = build_ingest_client(test.env, RunContext{config, "", false}, top_level_tokens(config));
  ASSERT_TRUE(client.has_value()) << client.error();
  const auto& http = std::get<HttpIngest>(client->form);
  EXPECT_EQ(http.base_url, "https://ingest.example");
  EXPECT_EQ(http.authorization, "Bearer tok-1");
  EXPECT_EQ(http.retry_base_ms, 2000u);
}

TEST(TokenPairs, GoogleSyncPrefersItsOwnPairWhenItSetsOne) {
  Config config;
  config.token = "top";
  EXPECT_EQ(google_sync_tokens(config).token, "top");
  // A google section that sets neither token nor token_file still falls back to the top-level
  // pair.
  config.google = GoogleConfig{};
  EXPECT_EQ(google_sync_tokens(config).token, "top");
  config.google->token_file = "~/g.token";
  TokenPair pair = google_sync_tokens(config);
  // The pair is taken as a whole: with only google's token_file set, the top-level token "top" is
  // not mixed in.
  EXPECT_EQ(pair.token, std::nullopt);
  EXPECT_EQ(pair.token_file, "~/g.token");
  config.google->token_file.reset();
  config.google->token = "google";
  EXPECT_EQ(google_sync_tokens(config).token, "google");
  EXPECT_EQ(top_level_tokens(config).token, "top");
}

TEST(ReportIngestError, MapsTheTwoKinds) {
  testing::TestEnv quiet;
  EXPECT_EQ(report_ingest_error(quiet.env, IngestError::unauthorized()), RunOutcome::unauthorized());
  // Nothing is printed for a 401 here; only the outcome carries it. Other errors are printed at
  // once, as below.
  EXPECT_EQ(quiet.console->err_text(), "");
  testing::TestEnv told;
  EXPECT_EQ(report_ingest_error(told.env, IngestError::text("POST /api/ingest/v1/apps: HTTP 500 ")),
            RunOutcome::failed());
  EXPECT_EQ(told.console->err_text(), "error: POST /api/ingest/v1/apps: HTTP 500 \n");
}

}  // namespace
}  // namespace tallyhaven
