#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json_text.h"
#include "google/play_apps.h"
#include "google_fixtures.h"
#include "sink/ingest.h"

namespace tallyhaven {
namespace {

using testing::fake_answer;
using testing::FakeGoogle;
using testing::SeenRequest;

const std::string kApps = "https://androidpublisher.googleapis.com/androidpublisher/v3/applications";

// A Play API where every package has a production release "1.0" and a
// title equal to its package, except those in `forbidden` (403 on open).
testing::ScriptedAgent::Handler play_api(std::set<std::string> forbidden) {
  return testing::with_token_endpoint([forbidden](const SeenRequest& r) -> SendOutcome {
    std::string rest = r.url.substr(kApps.size() + 1);
    std::string package = rest.substr(0, rest.find('/'));
    if (forbidden.count(package) != 0) {
      return fake_answer(403, R"({"error":{"message":"The caller does not have permission"}})");
    }
    if (r.method == "POST") return fake_answer(200, R"({"id":"e1"})");
    if (r.url.ends_with("/listings")) {
      return fake_answer(200, R"({"listings":[{"language":"en-US","title":")" + package + R"("}]})");
    }
    if (r.url.ends_with("/tracks")) {
      return fake_answer(200, R"({"tracks":[{"track":"production","releases":[{"status":"completed","name":"1.0"}]}]})");
    }
    return fake_answer(200, "{}");
  });
}

struct Ingest {
  std::shared_ptr<std::vector<SeenRequest>> seen = std::make_shared<std::vector<SeenRequest>>();
  testing::TestEnv test;
  IngestClient client;
  explicit Ingest(long status = 200)
      : client(open_ingest_client(
            test.env, "https://ingest.test", "ingest-token",
            std::make_unique<testing::ScriptedAgent>(
                [status](const SeenRequest&) -> SendOutcome {
                  return fake_answer(status, status == 200 ? R"({"status":"ok"})" : R"({"error":"boom"})");
                },
                seen))) {}
};

const std::string kNote =
    "  note: app names from the Play Developer API unavailable for some apps (403: The caller does "
    "not have permission); package names are used\n";

TEST(PushPlayApps, AFailedLookupGivesTheNoteAndTheOthersAreSent) {
  FakeGoogle google(play_api({"com.a"}));
  Ingest ingest;
  auto done =
      push_play_apps(google.client, ingest.client, {"com.b", "com.a"}, *google.test.console);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, std::nullopt);
  EXPECT_EQ(google.test.console->out_text(), kNote + "  apps: 1 Play apps\n");
  ASSERT_EQ(ingest.seen->size(), 1u);
  EXPECT_EQ(ingest.seen->at(0).url, "https://ingest.test/api/ingest/v1/apps");
  Json sent = Json::parse(ingest.seen->at(0).body);
  ASSERT_EQ(sent["apps"].size(), 1u);
  EXPECT_EQ(sent["apps"][0]["sku"], "com.b");
  EXPECT_EQ(sent["apps"][0]["name"], "com.b");
  EXPECT_EQ(sent["apps"][0]["current_version"], "1.0");
  EXPECT_EQ(google.count("POST", testing::kTestTokenUrl), 1u);  // one sign-in for all apps
}

TEST(PushPlayApps, OnlyTheFirstFailureIsQuoted) {
  FakeGoogle google([](const SeenRequest& r) -> SendOutcome {
    if (r.url.find("com.a") != std::string::npos) return fake_answer(403, R"({"error":{"message":"first"}})");
    if (r.url.find("com.b") != std::string::npos) return fake_answer(404, R"({"error":{"message":"second"}})");
    return fake_answer(200, R"({"access_token":"t"})");
  });
  Ingest ingest;
  ASSERT_TRUE(
      push_play_apps(google.client, ingest.client, {"com.a", "com.b"}, *google.test.console)
          .has_value());
  EXPECT_EQ(google.test.console->out_text(),
            "  note: app names from the Play Developer API unavailable for some apps (403: first); "
            "package names are used\n");
  EXPECT_TRUE(ingest.seen->empty());
}

TEST(PushPlayApps, AllLookupsFailingSendsNothingAndCollectsNothing) {
  FakeGoogle google(play_api({"com.a", "com.b"}));
  Ingest ingest;
  auto done =
      push_play_apps(google.client, ingest.client, {"com.a", "com.b"}, *google.test.console);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, std::nullopt);
  EXPECT_EQ(google.test.console->out_text(), kNote);
  EXPECT_TRUE(ingest.seen->empty());
}

TEST(PushPlayApps, NoPackagesDoNothing) {
  FakeGoogle google(play_api({}));
  Ingest ingest;
  EXPECT_EQ(*push_play_apps(google.client, ingest.client, {}, *google.test.console), std::nullopt);
  EXPECT_EQ(google.test.console->out_text(), "");
  EXPECT_TRUE(google.seen->empty());
  EXPECT_TRUE(ingest.seen->empty());
}

TEST(PushPlayApps, ARefusedIngestTokenEndsTheSync) {
  FakeGoogle google(play_api({}));
  Ingest ingest(401);
  auto done = push_play_apps(google.client, ingest.client, {"com.a"}, *google.test.console);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().is_unauthorized());
  EXPECT_EQ(google.test.console->out_text(), "");
}

TEST(PushPlayApps, AnotherBatchFailureIsOneGoogleAppsError) {
  FakeGoogle google(play_api({}));
  Ingest ingest(422);
  auto done = push_play_apps(google.client, ingest.client, {"com.a"}, *google.test.console);
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->scope, "google_apps");
  EXPECT_TRUE((*done)->message.starts_with("POST /api/ingest/v1/apps: HTTP 422")) << (*done)->message;
  EXPECT_EQ(google.test.console->out_text(), "");
}

TEST(PushPlayApps, AnEncodedPackageAppearsUnencodedInTheBatch) {
  FakeGoogle google(play_api({}));
  Ingest ingest;
  ASSERT_TRUE(
      push_play_apps(google.client, ingest.client, {"com.ex~a mple"}, *google.test.console)
          .has_value());
  EXPECT_EQ(google.count("POST", kApps + "/com.ex~a%20mple/edits"), 1u);
  Json sent = Json::parse(ingest.seen->at(0).body);
  EXPECT_EQ(sent["apps"][0]["bundle_id"], "com.ex~a mple");
  EXPECT_EQ(sent["apps"][0]["name"], "com.ex~a%20mple");  // the fake titles apps by their URL
}

}  // namespace
}  // namespace tallyhaven
