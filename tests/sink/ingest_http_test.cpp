/*
 * Runs the ingest client against a fake agent, so requests, answers, retries and error texts are
 * checked without a network or a real sleep. Harness ties the pieces together: the agent takes its
 * answers from a shared log and records each request there, and the back-off sleeper writes its
 * waits to the same log. A test scripts the answers first, then calls send_batch or upload_report,
 * then reads the result and the log. Both calls are expected to share the retry rules and error
 * wording, so the PostPayload tests use whichever is handier.
 */
#include <gtest/gtest.h>

#include "sink/fake_agent.h"
#include "sink/ingest.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

using namespace std::chrono_literals;
using testing::AgentLog;
using testing::answer;
using testing::FakeAgent;

// Member order matters: members are initialised in the order they are declared, and the client's
// initialiser uses both log and test.
struct Harness {
  std::shared_ptr<AgentLog> log = std::make_shared<AgentLog>();
  testing::TestEnv test;
  IngestClient client;
  explicit Harness(std::string url = "https://ingest.example/base//")
      : client(open_ingest_client(with_backoff(test.env, log), std::move(url), "tok-123",
                                  std::make_unique<FakeAgent>(log))) {}
  // Changes the given env in place and hands it back, so the recording sleeper is already set when
  // open_ingest_client receives it. The constructor body would be too late.
  static const Env& with_backoff(Env& env, const std::shared_ptr<AgentLog>& log) {
    env.backoff = testing::recording_sleeper(log);
    return env;
  }
  // Replaces whatever was scripted before. A single answer also serves the retries, as the refusal
  // tests rely on: one scripted 502 is met three times.
  void script(std::vector<SendOutcome> answers) { log->answers.assign(answers.begin(), answers.end()); }
};

// Leaves filename and no_data at their defaults; tests that need them set them on the result.
ReportUpload upload(std::string kind, std::string period, std::string body = "a,b\n") {
  ReportUpload u;
  u.kind = std::move(kind);
  u.period = std::move(period);
  u.body = std::move(body);
  u.content_type = "text/csv; charset=utf-8";
  return u;
}

TEST(SendBatch, PostsThePrettyJsonWithTheTokenAndType) {
  Harness h;
  Json batch = Json::object();
  // The members go in as zeta, alpha and name, b, a, while the expected body has them sorted, so
  // the text sent doesn't depend on the order of insertion.
  batch["zeta"] = Json::array({1, "two", Json::object(), Json::array()});
  batch["alpha"] = {{"name", "Caf\u00e9 \"quoted\""}, {"b", nullptr}, {"a", true}};
  h.script({answer(200, R"({"status":"stored","rows":3})")});

  IngestResult result = send_batch(h.client, "apps", batch);

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, Json::parse(R"({"status":"stored","rows":3})"));
  ASSERT_EQ(h.log->requests.size(), 1u);
  const auto& sent = h.log->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://ingest.example/base/api/ingest/v1/apps");
  ASSERT_EQ(sent.headers.size(), 2u);
  EXPECT_EQ(sent.headers[0].name, "Authorization");
  EXPECT_EQ(sent.headers[0].value, "Bearer tok-123");
  EXPECT_EQ(sent.headers[1].name, "Content-Type");
  EXPECT_EQ(sent.headers[1].value, "application/json");
  // 4 * 1024 * 1024 bytes, the cap the client puts on the answer it will read.
  EXPECT_EQ(sent.body_limit, 4194304u);
  // Compared byte for byte: two-space indent, the accented letter as plain UTF-8 instead of an
  // escape, empty containers closed on their own line, and no final line feed.
  EXPECT_EQ(sent.body,
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": true,\n"
            "    \"b\": null,\n"
            "    \"name\": \"Caf\u00e9 \\\"quoted\\\"\"\n"
            "  },\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    {},\n"
            "    []\n"
            "  ]\n"
            "}");
}

TEST(SendBatch, ReadsTheAnswerLeniently) {
  // Success depends on the status alone: an empty or non-JSON body becomes null instead of an
  // error, and 299 shows that the range goes beyond the usual codes. Valid JSON is passed on
  // whatever its shape.
  const std::pair<SendOutcome, Json> cases[] = {
      {answer(204, ""), nullptr},
      {answer(200, "<html>ok</html>"), nullptr},
      {answer(299, R"(["x"])"), Json::array({"x"})},
      {answer(201, R"({"status":7})"), Json::parse(R"({"status":7})")},
  };
  for (const auto& [reply, want] : cases) {
    Harness h;
    h.script({reply});
    IngestResult result = send_batch(h.client, "heartbeat", Json::object());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, want);
    // None of these answers has a string under `status`, so each falls back to "ok".
    EXPECT_EQ(answer_status(*result), "ok");
  }
}

TEST(AnswerStatus, IsTheStatusStringOrOk) {
  EXPECT_EQ(answer_status(Json::parse(R"({"status":"stored"})")), "stored");
  EXPECT_EQ(answer_status(Json::parse(R"({"status":"dry_run"})")), "dry_run");
  EXPECT_EQ(answer_status(Json::parse(R"({"status":1})")), "ok");
  EXPECT_EQ(answer_status(Json::parse(R"({})")), "ok");
  // An array that holds the word is not an object with that member; looking it up must neither
  // throw nor match.
  EXPECT_EQ(answer_status(Json::parse(R"(["status"])")), "ok");
  EXPECT_EQ(answer_status(nullptr), "ok");
}

TEST(UploadReport, BuildsThePercentEncodedQuery) {
  struct Case {
    ReportUpload upload;
    // Unset and empty differ: nullopt leaves the parameter out, while "" still sends `filename=`.
    std::optional<std::string> filename;
    bool no_data;
    std::string want_url_tail;
  };
  // The order is fixed: kind, period, filename, no_data. Letters, digits and `-._~` stay as they
  // are and other bytes are encoded one by one, so a space becomes %20, not a plus sign, and the
  // two-byte accented letter becomes %C3%A9.
  const Case cases[] = {
      {upload("apple_finance", "2024-05:ZZ"), std::nullopt, false,
       "report?kind=apple_finance&period=2024-05%3AZZ"},
      {upload("google_sales", "2024-05"), "Sales 2024.csv", false,
       "report?kind=google_sales&period=2024-05&filename=Sales%202024.csv"},
      {upload("google_sales", "2024-05"), "", false, "report?kind=google_sales&period=2024-05&filename="},
      {upload("tallyhaven_csv", "2024-05-01"), "\u00e9t\u00e9/a~b_c-d.csv", false,
       "report?kind=tallyhaven_csv&period=2024-05-01&filename=%C3%A9t%C3%A9%2Fa~b_c-d.csv"},
      {upload("apple_sales", "2024-05-01", ""), std::nullopt, true,
       "report?kind=apple_sales&period=2024-05-01&no_data=1"},
      {upload("apple_sales", "2024-05-01", ""), "x&y=z", true,
       "report?kind=apple_sales&period=2024-05-01&filename=x%26y%3Dz&no_data=1"},
  };
  // Taken by value because the loop writes the filename and the no_data flag into the copy's
  // upload.
  for (Case c : cases) {
    Harness h("https://ingest.example");
    c.upload.filename = c.filename;
    c.upload.no_data = c.no_data;
    ASSERT_TRUE(upload_report(h.client, c.upload).has_value());
    ASSERT_EQ(h.log->requests.size(), 1u);
    EXPECT_EQ(h.log->requests[0].url, "https://ingest.example/api/ingest/v1/" + c.want_url_tail);
    EXPECT_EQ(h.log->requests[0].body, c.upload.body);
    EXPECT_EQ(h.log->requests[0].headers.at(1).value, c.upload.content_type);
  }
}

TEST(UploadReport, RefusesUnknownKindsAndOversizedBodiesBeforeSending) {
  Harness h;
  // 20971520 bytes. The limit is inclusive: one byte more is refused, exactly this many is sent.
  constexpr std::size_t kLimit = 20 * 1024 * 1024;
  IngestResult unknown = upload_report(h.client, upload("apple_sale", "2024-05-01"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown kind apple_sale");
  IngestResult over = upload_report(h.client, upload("google_sales", "2024-05", std::string(kLimit + 1, 'x')));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "google_sales 2024-05: 20971521 bytes is over the 20 MB limit");
  // Both refusals come before the agent is reached, so neither leaves a request in the log.
  EXPECT_TRUE(h.log->requests.empty());

  ASSERT_TRUE(upload_report(h.client, upload("google_sales", "2024-05", std::string(kLimit, 'x'))));
  ASSERT_EQ(h.log->requests.size(), 1u);
  EXPECT_EQ(h.log->requests[0].body.size(), kLimit);
}

struct Refusal {
  const char* label;
  long status;
  std::string body;
  std::string want;
  // Requests expected in all, the first included: 3 for 5xx and 429, 1 for the other statuses.
  std::size_t tries;
};

TEST(PostPayload, WordsRefusalsFromTheAnswer) {
  // 6 + 1994 = 2000 bytes, well past the 300 characters that an error message quotes.
  const std::string html = "<html>" + std::string(1994, 'h');
  std::string accents;
  // 400 characters of two bytes each. The cut counts characters, so 300 of them, or 600 bytes,
  // remain; a cut at 300 bytes would keep only half as many.
  for (int i = 0; i < 400; ++i) accents += "\u00e9";
  const std::string p = "POST /api/ingest/v1/report: HTTP ";
  // An `error` string is quoted, with `message` after it if that is a string too. Without a string
  // `error` the raw body is quoted instead, which for an empty body leaves the space after the
  // status at the end.
  const Refusal cases[] = {
      {"error and message", 400, R"({"error":"bad_period","message":"period not open"})",
       p + "400 bad_period: period not open", 1},
      {"error only", 422, R"({"error":"bad_kind","message":3})", p + "422 bad_kind", 1},
      {"error not a string", 400, R"({"error":7,"message":"x"})", p + R"(400 {"error":7,"message":"x"})", 1},
      {"not an object", 404, R"(["error"])", p + R"(404 ["error"])", 1},
      {"empty body", 502, "", p + "502 ", 3},
      {"html cut at 300", 500, html, p + "500 " + html.substr(0, 300), 3},
      {"cut counts characters", 409, accents, p + "409 " + accents.substr(0, 600), 1},
      {"invalid UTF-8 replaced", 418, "bad \xff byte", p + "418 bad \xEF\xBF\xBD byte", 1},
      {"429 retried", 429, "slow down", p + "429 slow down", 3},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h;
    h.script({answer(c.status, c.body)});
    ReportUpload u = upload("google_sales", "2024-05");
    // The file name travels in the query. The exact comparison with c.want below shows that it
    // never reaches the message.
    u.filename = "secret-name.csv";
    IngestResult result = upload_report(h.client, u);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().is_unauthorized());
    EXPECT_EQ(result.error().message, c.want);
    EXPECT_EQ(result.error().shown(), c.want);
    EXPECT_EQ(h.log->requests.size(), c.tries);
  }
}

TEST(PostPayload, RetriesServerErrorsWithBackOff) {
  Harness h;
  h.script({answer(503, "busy"), answer(500, "down"), answer(200, R"({"status":"stored"})")});
  IngestResult result = send_batch(h.client, "releases", Json::array());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(answer_status(*result), "stored");
  EXPECT_EQ(h.log->requests.size(), 3u);
  // The wait doubles from 2000 ms, and there is none after the last try: three requests, two
  // sleeps.
  EXPECT_EQ(h.log->sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
  EXPECT_EQ(h.log->requests[2].body, "[]");
}

// A 401 has its own error kind with a fixed text, so the `revoked` and `gone` of the answer must
// not show up, and trying again with the same token is pointless.
TEST(PostPayload, UnauthorizedIsNotRetriedAndIgnoresTheBody) {
  Harness h;
  h.script({answer(401, R"({"error":"revoked","message":"gone"})")});
  IngestResult result = send_batch(h.client, "apps", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_EQ(result.error().shown(), kUnauthorizedText);
  EXPECT_EQ(std::string(kUnauthorizedText),
            "TallyHaven answered 401: the ingest token was revoked or is wrong. Create a new collector "
            "token in TallyHaven \u2192 Settings \u2192 Connections and put it in the config.");
  EXPECT_EQ(h.log->requests.size(), 1u);
  EXPECT_TRUE(h.log->sleeps.empty());
}

TEST(PostPayload, TransportFailuresNameThePathWithoutTheQuery) {
  // The second outcome has status 200, yet with its last field true it counts as a network failure
  // and is retried; status 200 with a non-JSON body alone would be a success.
  const SendOutcome failures[] = {
      testing::send_failure("Could not connect to server"),
      RawResponse{200, {}, std::string(100, 'x'), true},
  };
  for (const SendOutcome& failure : failures) {
    Harness h;
    h.script({failure});
    ReportUpload u = upload("apple_finance", "2024-05:ZZ");
    u.filename = "private.csv";
    IngestResult result = upload_report(h.client, u);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("POST /api/ingest/v1/report: network: "))
        << result.error().message;
    // Neither the file name nor any other part of the query may leak into the error text.
    EXPECT_EQ(result.error().message.find("private"), std::string::npos);
    EXPECT_EQ(result.error().message.find("kind="), std::string::npos);
    EXPECT_EQ(h.log->requests.size(), 3u);
  }
}

}  // namespace
}  // namespace tallyhaven
