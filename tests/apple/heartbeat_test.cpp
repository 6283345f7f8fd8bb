// The heartbeat batch: its exact bytes and how it is sent.

#include <gtest/gtest.h>

#include "sink/heartbeat.h"
#include "scripted_agent.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::ScriptedAgent;
using testing::TestEnv;

TEST(HeartbeatBody, WithoutErrorsIsOkWithAnEmptyList) {
  EXPECT_EQ(pretty_json(heartbeat_body({})),
            "{\n  \"collector_version\": \"0.2.0\",\n  \"errors\": [],\n  \"ok\": true\n}");
}

TEST(HeartbeatBody, OneErrorHasMessageThenScope) {
  SyncErrors errors{{"apple_sales", "cannot read App Store Connect key /k.p8: No such file"}};
  EXPECT_EQ(pretty_json(heartbeat_body(errors)),
            "{\n"
            "  \"collector_version\": \"0.2.0\",\n"
            "  \"errors\": [\n"
            "    {\n"
            "      \"message\": \"cannot read App Store Connect key /k.p8: No such file\",\n"
            "      \"scope\": \"apple_sales\"\n"
            "    }\n"
            "  ],\n"
            "  \"ok\": false\n"
            "}");
}

TEST(HeartbeatBody, SendsTheFirstFiftyOfSeventyInOrderAndIsNotOk) {
  SyncErrors errors;
  for (int i = 0; i < 70; ++i) errors.push_back({"apple_reviews", "e" + std::to_string(i)});
  Json body = heartbeat_body(errors);
  ASSERT_EQ(body["errors"].size(), 50u);
  EXPECT_EQ(body["errors"][0]["message"], "e0");
  EXPECT_EQ(body["errors"][49]["message"], "e49");
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body.size(), 3u);
}

TEST(HeartbeatBody, CutsMessagesAfter500CharactersNotBytes) {
  std::string long_text;
  std::string first_500;
  for (int i = 0; i < 1000; ++i) {
    const char* c = i % 2 ? "\u00fc" : "\U0001F600";
    long_text += c;
    if (i < 500) first_500 += c;
  }
  Json body = heartbeat_body({{"google_sales", long_text}, {"apple_apps", std::string(1000, 'a')}});
  EXPECT_EQ(body["errors"][0]["message"], first_500);
  EXPECT_EQ(body["errors"][0]["scope"], "google_sales");
  EXPECT_EQ(body["errors"][1]["message"], std::string(500, 'a'));
}

TEST(SendHeartbeat, PostsTheBatchNamedHeartbeat) {
  auto log = std::make_shared<ScriptedAgent::Log>();
  log->script.push_back(answer(200, R"({"status":"ok"})"));
  TestEnv test;
  IngestClient ingest = open_ingest_client(test.env, "https://ingest.test", "tok",
                                           std::make_unique<ScriptedAgent>(log));
  SyncErrors errors{{"apple_sales", "boom"}};
  IngestResult result = send_heartbeat(ingest, errors);
  ASSERT_TRUE(result);
  ASSERT_EQ(log->requests.size(), 1u);
  EXPECT_EQ(log->requests[0].method, "POST");
  EXPECT_EQ(log->requests[0].url, "https://ingest.test/api/ingest/v1/heartbeat");
  EXPECT_EQ(log->requests[0].body, pretty_json(heartbeat_body(errors)));
}

TEST(SendHeartbeat, HandsBackTheRefusal) {
  auto log = std::make_shared<ScriptedAgent::Log>();
  log->script.push_back(answer(401, ""));
  TestEnv test;
  IngestClient ingest = open_ingest_client(test.env, "https://ingest.test", "tok",
                                           std::make_unique<ScriptedAgent>(log));
  IngestResult result = send_heartbeat(ingest, {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_unauthorized());
}

}  // namespace
}  // namespace tallyhaven
