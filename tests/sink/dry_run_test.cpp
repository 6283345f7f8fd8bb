#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/file_bytes.h"
#include "sink/ingest.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testing::read_whole_file(entry.path().string()).value();
  }
  return files;
}

ReportUpload report(std::string kind, std::string period, std::string body, std::string type,
                    bool no_data = false) {
  ReportUpload u;
  u.kind = std::move(kind);
  u.period = std::move(period);
  u.body = std::move(body);
  u.content_type = std::move(type);
  u.no_data = no_data;
  return u;
}

TEST(DryRun, RecordsEveryRequestAsAFileAndALogLine) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "nested" / "tallyhaven-dry-run").string();
  dir.write("nested/tallyhaven-dry-run/requests.jsonl", "{\"old\":1}\n");
  dir.write("nested/tallyhaven-dry-run/keep.txt", "mine");

  auto client = open_dry_run(testing::plain_env(), folder);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(testing::read_whole_file(folder + "/requests.jsonl").value(), "");

  const Json dry = Json::parse(R"({"status":"dry_run"})");
  EXPECT_EQ(send_batch(*client, "apps", Json{{"b", 1}, {"a", "x"}}).value(), dry);
  ReportUpload finance = report("apple_finance", "2024-05:ZZ", "a\tb\n",
                                "text/tab-separated-values; charset=utf-8");
  finance.filename = "Fin 05.txt";
  EXPECT_EQ(upload_report(*client, finance).value(), dry);
  EXPECT_EQ(upload_report(*client, report("apple_sales", "2024-05-01", "", "text/plain; charset=utf-8", true))
                .value(),
            dry);
  EXPECT_EQ(send_batch(*client, "apps", Json::array()).value(), dry);

  const std::map<std::string, std::string> want = {
      {"apps.json", "[]"},
      {"keep.txt", "mine"},
      {"report-apple_finance-2024-05_ZZ.txt", "a\tb\n"},
      {"report-apple_sales-2024-05-01-no_data.txt", ""},
      {"requests.jsonl",
       R"({"bytes":24,"content_type":"application/json","file":"apps.json","method":"POST","path":"/api/ingest/v1/apps"})"
       "\n"
       R"({"bytes":4,"content_type":"text/tab-separated-values; charset=utf-8","file":"report-apple_finance-2024-05_ZZ.txt","method":"POST","path":"/api/ingest/v1/report?kind=apple_finance&period=2024-05%3AZZ&filename=Fin%2005.txt"})"
       "\n"
       R"({"bytes":0,"content_type":"text/plain; charset=utf-8","file":"report-apple_sales-2024-05-01-no_data.txt","method":"POST","path":"/api/ingest/v1/report?kind=apple_sales&period=2024-05-01&no_data=1"})"
       "\n"
       R"({"bytes":2,"content_type":"application/json","file":"apps.json","method":"POST","path":"/api/ingest/v1/apps"})"
       "\n"},
  };
  EXPECT_EQ(folder_contents(folder), want);
  EXPECT_EQ(pretty_json(Json{{"b", 1}, {"a", "x"}}).size(), 24u);
}

TEST(DryRun, RefusesBeforeRecordingWhatWouldNotBeSent) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "tallyhaven-dry-run").string();
  auto client = open_dry_run(testing::plain_env(), folder);
  ASSERT_TRUE(client.has_value());
  std::string exact(20 * 1024 * 1024, 'x');
  EXPECT_EQ(upload_report(*client, report("google_sales", "2024-05", exact + "y", "text/csv")).error().message,
            "google_sales 2024-05: 20971521 bytes is over the 20 MB limit");
  EXPECT_EQ(upload_report(*client, report("apple_sale", "2024-05-01", "x", "text/csv")).error().message,
            "unknown kind apple_sale");
  EXPECT_EQ(folder_contents(folder), (std::map<std::string, std::string>{{"requests.jsonl", ""}}));
  ASSERT_TRUE(upload_report(*client, report("google_sales", "2024-05", exact, "text/csv")).has_value());
  EXPECT_EQ(testing::read_whole_file(folder + "/report-google_sales-2024-05.txt").value().size(), exact.size());
}

TEST(DryRun, OpeningFailsWithTheFolderOrTheBareError) {
  testing::TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  const std::string under_file = (dir.path() / "blocker" / "tallyhaven-dry-run").string();
  auto blocked = open_dry_run(testing::plain_env(), under_file);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "dry-run dir " + under_file + ": Not a directory");

  const std::string is_file = (dir.path() / "blocker").string();
  auto not_folder = open_dry_run(testing::plain_env(), is_file);
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_TRUE(not_folder.error().starts_with("dry-run dir " + is_file + ": ")) << not_folder.error();

  fs::create_directories(dir.path() / "log-is-folder" / "requests.jsonl");
  auto log_blocked = open_dry_run(testing::plain_env(), (dir.path() / "log-is-folder").string());
  ASSERT_FALSE(log_blocked.has_value());
  EXPECT_EQ(log_blocked.error(), "Is a directory");
}

TEST(DryRun, RecordingFailuresAreOrdinaryMessages) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "tallyhaven-dry-run").string();
  auto client = open_dry_run(testing::plain_env(), folder);
  ASSERT_TRUE(client.has_value());

  fs::create_directory(fs::path(folder) / "apps.json");
  IngestResult payload_blocked = send_batch(*client, "apps", Json::object());
  ASSERT_FALSE(payload_blocked.has_value());
  EXPECT_FALSE(payload_blocked.error().is_unauthorized());
  EXPECT_EQ(payload_blocked.error().message, "Is a directory");
  EXPECT_EQ(testing::read_whole_file(folder + "/requests.jsonl").value(), "");

  fs::remove(fs::path(folder) / "requests.jsonl");
  IngestResult log_gone = send_batch(*client, "reviews", Json::array());
  ASSERT_FALSE(log_gone.has_value());
  EXPECT_EQ(log_gone.error().message, "No such file or directory");
  EXPECT_EQ(testing::read_whole_file(folder + "/reviews.json").value(), "[]");
  EXPECT_FALSE(fs::exists(fs::path(folder) / "requests.jsonl"));
}

TEST(DryRun, NeverWritesOutsideItsFolder) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "tallyhaven-dry-run").string();
  auto client = open_dry_run(testing::plain_env(), folder);
  ASSERT_TRUE(client.has_value());
  fs::create_directory(fs::path(folder) / "report-google_installs-2024-05_a");
  IngestResult result =
      upload_report(*client, report("google_installs", "2024-05:a/../../escaped", "x", "text/csv"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "dry-run file name `report-google_installs-2024-05_a/../../escaped.txt` is not a plain file name");
  EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
  EXPECT_EQ(testing::read_whole_file(folder + "/requests.jsonl").value(), "");
}

}  // namespace
}  // namespace tallyhaven
