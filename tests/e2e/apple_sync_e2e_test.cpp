// `apple sync` end to end: the real program against local HTTPS servers
// standing in for App Store Connect and the ingest service.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/file_bytes.h"
#include "base/json_text.h"
#include "support/e2e_env.h"
#include "support/https_server.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using testing::Answer;
using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;
using testing::RunResult;
using testing::TestKey;

// Drives `apple sync` through whole runs and checks what a run leaves behind: exit status, both
// output streams, the requests recorded by the two servers and the state file. SetUp gives a test
// a valid key, a config that points at both servers and an ingest service that accepts uploads, so
// a test scripts just the paths that should behave differently before it calls sync(). Answers for
// a path are handed out in request order, and the tests count on the last one being repeated.
// Expected dates come from the clock, so several tests have to allow for midnight passing during a
// run.
const std::string kToken = "ingest-token-1";
// Reports A and B differ in the units column alone (3 against 5), so their digests differ and the
// state checks can tell which report was recorded for which day.
const std::string kReportA = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t3\n";
const std::string kReportB = "Provider\tSKU\tUnits\nAPPLE\tcom.example.one\t5\n";
const std::string kReportC = "Provider\tSKU\tUnits\nAPPLE\tcom.example.two\t1\n";
// Has the same HTTP status and the same code, NOT_FOUND, as the no-sales answer below. The two
// must lead to different outcomes, so neither status nor code is enough to tell them apart. The
// `detail` text, not the `title`, is what the expected error line repeats.
const char* const kNotYet =
    R"({"errors":[{"code":"NOT_FOUND","title":"The specified resource does not exist",)"
    R"("detail":"The report you requested is not available yet."}]})";
// A final answer for the day: it is uploaded with `no_data=1` and recorded in the state as
// "no_data", while a day that is not yet published gets no entry.
const char* const kNoSales =
    R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date specified."}]})";
const char* const kDot = " \u00b7 ";

// The calendar day `age` days before today at UTC offset `offset_hours`.
std::string day_before(int age, int offset_hours = 0) {
  using namespace std::chrono;
  // The offset is added before rounding down to a day, which gives the calendar date at that
  // offset. At 20:00 UTC an offset of 14 gives 34:00, so the next day; an offset of -12 gives
  // 08:00 on the same day.
  auto local = floor<days>(system_clock::now() + hours{offset_hours});
  // The subtraction is done on a day count and turned into year, month and day afterwards, so
  // month and year ends come out right: one day before 2025-03-01 is 2025-02-28.
  year_month_day day{local - days{age}};
  char text[16];
  // Zero padding gives the ten-character form used in queries and state keys, such as 2025-03-01.
  // The casts are needed because the chrono year, month and day are class types, which the printf
  // conversions can't take.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// Builds the closing line of a completed run. The nine counts are positional and follow the order
// of the printed line, so summary(1, 0, 0, 0, 0, 0, 0, 0, 0) means one upload and nothing else.
// The newline at the end lets an ends_with check also prove that nothing is printed after it.
std::string summary(int uploaded, int no_sales, int not_published, int unchanged, int kept, int apps,
                    int releases, int reviews, int errors) {
  return std::string("done: sales uploaded ") + std::to_string(uploaded) + kDot + "no sales " +
         std::to_string(no_sales) + kDot + "not published yet " + std::to_string(not_published) +
         kDot + "unchanged " + std::to_string(unchanged) + kDot + "kept " + std::to_string(kept) +
         kDot + "apps " + std::to_string(apps) + kDot + "releases " + std::to_string(releases) +
         kDot + "reviews " + std::to_string(reviews) + kDot + "errors " + std::to_string(errors) +
         "\n";
}

// GoogleTest makes a new fixture object for each test, so servers, home folder and state file
// start fresh. The servers are members and exist before SetUp runs, which is why their URLs can go
// into the config there.
class AppleSyncE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config names the key with `~/`, while the absolute path is kept for the test whose error
    // message must show the expanded form.
    key_path_ = env_.write_home_file("keys/AuthKey_KEY1234567.p8", key_.pkcs8_pem());
    write_config("~/keys/AuthKey_KEY1234567.p8");
    for (const char* batch : {"apps", "releases", "reviews", "heartbeat"}) {
      ingest_.script("POST", std::string("/api/ingest/v1/") + batch, {json_answer(200, R"({"status":"ok"})")});
    }
    // The `status` value matters here: "stored" is the word expected after the arrow in the
    // printed sales lines.
    ingest_.script("POST", "/api/ingest/v1/report", {json_answer(200, R"({"status":"stored"})")});
    // An empty app list lets the sales tests get through the later phases without errors. Tests
    // that need apps call serve_catalog(), which scripts the same path again.
    serve_no_apps();
  }

  // Writes the complete config, so a second call with another key path replaces the one from
  // SetUp. `api_base` is what sends the App Store Connect requests to the local server.
  void write_config(const std::string& key_path) {
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"" + kToken +
                      "\"\n"
                      "[apple]\n"
                      "key_id = \"KEY1234567\"\n"
                      "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
                      "key_path = \"" + key_path + "\"\n"
                      "vendor_number = \"85012345\"\n"
                      "api_base = \"" + asc_.url() + "\"\n");
  }

  // The answers are matched to days by request order, not by date. Days are asked newest first, so
  // the first answer belongs to yesterday, the second to the day before, and so on.
  void serve_sales(std::vector<Answer> answers) { asc_.script("GET", "/v1/salesReports", std::move(answers)); }
  void serve_no_apps() { asc_.script("GET", "/v1/apps", {json_answer(200, R"({"data":[]})")}); }

  // Two apps over two listing pages: "A1" on iOS with a pending and a live
  // version and two reviews (one answered), "A2" on macOS without reviews.
  void serve_catalog() {
    // The `next` link is an absolute URL back to this server with the same path. Following it
    // therefore hits the same script and receives its second answer, page2.
    Json page1 = {{"data", Json::array({Json::parse(R"({"id":"A1","type":"apps","attributes":
                      {"name":"Tally One","bundleId":"com.example.one","sku":"ONE"}})")})},
                  {"links", {{"next", asc_.url() + "/v1/apps?cursor=2"}}}};
    // This page has no `links`, which ends the listing. The app also has no `sku`, and the upload
    // is expected to carry null for it.
    Json page2 = {{"data", Json::array({Json::parse(R"({"id":"A2","type":"apps","attributes":
                      {"name":"Tally Mac","bundleId":"com.example.mac"}})")})}};
    asc_.script("GET", "/v1/apps", {json_answer(200, page1.dump()), json_answer(200, page2.dump())});
    // The versions are deliberately not in date order: live 1.9, pending 2.0, then older live 1.8.
    // The upload must hold 2.0 and 1.9, with 1.9 as the current version, so neither the first nor
    // the newest entry can simply be taken for the live one.
    asc_.script("GET", "/v1/apps/A1/appStoreVersions", {json_answer(200, R"({"data":[
        {"id":"v19","attributes":{"platform":"IOS","versionString":"1.9","appStoreState":"READY_FOR_SALE","createdDate":"2025-01-10T08:00:00-08:00"}},
        {"id":"v20","attributes":{"platform":"IOS","versionString":"2.0","appStoreState":"WAITING_FOR_REVIEW","createdDate":"2025-02-10T08:00:00-08:00"}},
        {"id":"v18","attributes":{"platform":"IOS","versionString":"1.8","appStoreState":"READY_FOR_SALE","createdDate":"2024-12-10T08:00:00-08:00"}}]})")});
    // The state stands in `appVersionState` here, not in `appStoreState` as for A1, so both fields
    // have to be understood.
    asc_.script("GET", "/v1/apps/A2/appStoreVersions", {json_answer(200, R"({"data":[
        {"id":"m30","attributes":{"platform":"MAC_OS","versionString":"3.0","appVersionState":"READY_FOR_DISTRIBUTION","createdDate":"2025-01-05T00:00:00Z"}}]})")});
    asc_.script("GET", "/v1/apps/A1/customerReviews", {json_answer(200, R"({
        "data":[
          {"id":"rv2","type":"customerReviews","attributes":{"rating":5,"title":"Gr\u00fc\u00dfe","body":"Lovely app",
           "reviewerNickname":"kim","territory":"DEU","createdDate":"2025-02-20T10:00:00-08:00"},
           "relationships":{"response":{"data":{"type":"customerReviewResponses","id":"resp2"}}}},
          {"id":"rv1","type":"customerReviews","attributes":{"rating":2,"title":"Meh","body":"Crashes",
           "reviewerNickname":"lee","territory":"USA","createdDate":"2025-02-01T10:00:00-08:00"},
           "relationships":{"response":{"data":null}}}],
        "included":[{"id":"resp2","type":"customerReviewResponses",
           "attributes":{"responseBody":"Thank you!","lastModifiedDate":"2025-02-21T09:00:00-08:00"}}],
        "links":{"self":"x"}})")});
    asc_.script("GET", "/v1/apps/A2/customerReviews", {json_answer(200, R"({"data":[]})")});
  }

  // The small history of ages 1..7: a report, a report not yet published
  // (age 2), no sales, a report, still not published at age 5 (an error),
  // past retention, and a report served without gzip.
  void serve_history() {
    // The seven answers line up with ages 1 to 7 only if the run uses `--days 7` and the script
    // starts at its first answer. A second run has to call this again.
    serve_sales({answer(200, testing::gzip_bytes(kReportA)), json_answer(404, kNotYet),
                 json_answer(404, kNoSales), answer(200, testing::gzip_bytes(kReportB)),
                 json_answer(404, kNotYet), answer(410, ""), answer(200, kReportC)});
  }

  // Runs the command with optional extra arguments and adds one check to each run: the ingest
  // token must not show up on either output stream.
  RunResult sync(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"apple", "sync"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = env_.run(args);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so can't be used
    // in a function that returns a result.
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    return r;
  }

  std::vector<RecordedRequest> posts(const std::string& name) {
    // Matches on the path without its query, so report uploads are found whatever their `kind` and
    // `period` parameters are.
    return ingest_.requests_to("POST", "/api/ingest/v1/" + name);
  }

  Json state_file() {
    auto text = testing::read_whole_file(env_.state_path());
    EXPECT_TRUE(text) << env_.state_path();
    // A missing file has already been reported as a failure by the line above. Returning an empty
    // Json avoids reading a value that is not there.
    return text ? Json::parse(*text) : Json();
  }

  // App Store Connect tokens are signed with ES256, which requires a key on the P-256 curve.
  TestKey key_ = TestKey::ec("P-256");
  HttpsServer asc_;
  HttpsServer ingest_;
  E2eEnv env_;
  std::string key_path_;
};

// Follows one mixed history from the fetched answers to the output, uploads, batches, heartbeat
// and state, then repeats the run to show what is not sent again. The status is 1 because a single
// day, age 5, ends in an error while the rest of the run carries on.
TEST_F(AppleSyncE2e, FirstRunOverASmallHistory) {
  serve_history();
  serve_catalog();
  // Taken before the run and compared after it. If the date changed in between, the program and
  // the test may have counted from different days, so the comparison is skipped.
  std::string today = day_before(0);
  RunResult r = sync({"--days", "7"});
  if (day_before(0) != today) GTEST_SKIP() << "midnight passed during the run";
  std::vector<std::string> d;
  // The index equals the age: d[0] is today and d[7] the oldest day checked.
  for (int age = 0; age <= 7; ++age) d.push_back(day_before(age));

  EXPECT_EQ(r.status, 1) << r.err;
  // Day 5 has no line here because its message goes to standard error. In the summary, the 3
  // uploads are days 1, 4 and 7, and the 2 unpublished days are 2 and 5, so day 5 counts both as
  // unpublished and as the one error. Day 6, past retention, is in no count.
  EXPECT_EQ(r.out, "Apple sales: checking 7 day(s) (" + d[1] + " back to " + d[7] + ")\n"
                   "  " + d[1] + ": report " + std::to_string(kReportA.size()) + " bytes \u2192 stored\n"
                   "  " + d[2] + ": not published yet, skipped\n"
                   "  " + d[3] + ": no sales\n"
                   "  " + d[4] + ": report " + std::to_string(kReportB.size()) + " bytes \u2192 stored\n"
                   "  " + d[6] + ": past Apple's 365-day retention, skipped\n"
                   "  " + d[7] + ": report " + std::to_string(kReportC.size()) + " bytes \u2192 stored\n"
                   "Apple apps: 2 app(s), 3 release item(s)\n"
                   "Apple reviews: 2 sent\n" +
                   summary(3, 1, 2, 0, 0, 2, 3, 2, 1));
  // The same 404 body was a plain skip at age 2. At age 5 the report is overdue and becomes an
  // error that quotes status, code and detail.
  const std::string error_message =
      d[5] + ": report still not available (HTTP 404 NOT_FOUND The report you requested is not available yet.)";
  EXPECT_EQ(r.err, "  error [apple_sales] " + error_message + "\n");

  // The report requests, newest first, each with the daily summary query.
  std::vector<RecordedRequest> reports = asc_.requests_to("GET", "/v1/salesReports");
  // Stops the test here if the count is off, since the loop below indexes seven entries.
  ASSERT_EQ(reports.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(reports[i].target,
              "/v1/salesReports?filter[frequency]=DAILY&filter[reportType]=SALES&filter[reportSubType]=SUMMARY"
              "&filter[vendorNumber]=85012345&filter[reportDate]=" + d[i + 1] + "&filter[version]=1_1");
    EXPECT_EQ(reports[i].header("Accept"), "application/a-gzip");
    // A signed web token starts with its base64 header. That header begins with `{"`, which
    // encodes to "ey".
    EXPECT_TRUE(reports[i].header("Authorization").starts_with("Bearer ey"));
  }

  // The uploads.
  std::vector<RecordedRequest> uploads = posts("report");
  // Four uploads for days 1, 3, 4 and 7. The no-sales day is sent too, with an empty body and
  // `no_data=1`, so the service learns that the day was checked.
  ASSERT_EQ(uploads.size(), 4u);
  struct Upload { std::string target, type, body; };
  // The bodies are the plain text of the reports. Days 1 and 4 were served as gzip and day 7 was
  // not, yet the three are uploaded in the same form.
  std::vector<Upload> expected = {
      {"/api/ingest/v1/report?kind=apple_sales&period=" + d[1], "text/tab-separated-values; charset=utf-8", kReportA},
      {"/api/ingest/v1/report?kind=apple_sales&period=" + d[3] + "&no_data=1", "text/plain; charset=utf-8", ""},
      {"/api/ingest/v1/report?kind=apple_sales&period=" + d[4], "text/tab-separated-values; charset=utf-8", kReportB},
      {"/api/ingest/v1/report?kind=apple_sales&period=" + d[7], "text/tab-separated-values; charset=utf-8", kReportC}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(uploads[i].target, expected[i].target);
    EXPECT_EQ(uploads[i].header("Content-Type"), expected[i].type);
    EXPECT_EQ(uploads[i].body, expected[i].body);
    EXPECT_EQ(uploads[i].header("Authorization"), "Bearer " + kToken);
  }

  // The batches, byte for byte.
  ASSERT_EQ(posts("apps").size(), 1u);
  // Compared as text, so key order and the two-space indent count as well. A1 reports 1.9 as
  // current although 2.0 is waiting for review.
  EXPECT_EQ(posts("apps")[0].body, Json::parse(R"({"apps":[
      {"bundle_id":"com.example.one","current_version":"1.9","external_id":"A1","name":"Tally One","platform":"ios","sku":"ONE"},
      {"bundle_id":"com.example.mac","current_version":"3.0","external_id":"A2","name":"Tally Mac","platform":"macos","sku":null}]})").dump(2));
  ASSERT_EQ(posts("releases").size(), 1u);
  Json releases = Json::parse(posts("releases")[0].body);
  // The time is set during the run and can't be known beforehand. It is read from the first item,
  // checked for its form and date, and then put into the three expected items, which also proves
  // that they share one time.
  std::string state_at = releases["items"][0]["state_at"];
  EXPECT_TRUE(std::regex_match(state_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << state_at;
  EXPECT_EQ(state_at.substr(0, 10), d[0]);
  // Version 2.0 comes before 1.9 although the server listed 1.9 first, and the older live version
  // 1.8 is left out.
  EXPECT_EQ(posts("releases")[0].body, Json::parse(R"({"items":[
      {"external_app_id":"A1","platform":"ios","raw_state":"WAITING_FOR_REVIEW","rejection_reason":null,"state_at":")" + state_at + R"(","version":"2.0"},
      {"external_app_id":"A1","platform":"ios","raw_state":"READY_FOR_SALE","rejection_reason":null,"state_at":")" + state_at + R"(","version":"1.9"},
      {"external_app_id":"A2","platform":"macos","raw_state":"READY_FOR_DISTRIBUTION","rejection_reason":null,"state_at":")" + state_at + R"(","version":"3.0"}]})").dump(2));
  ASSERT_EQ(posts("reviews").size(), 1u);
  // Creation times keep the offset Apple sent and are not converted to UTC.
  EXPECT_EQ(posts("reviews")[0].body, Json::parse(R"({"items":[
      {"app_version":null,"author":"kim","body":"Lovely app","created_at":"2025-02-20T10:00:00-08:00","external_app_id":"A1",
       "external_id":"rv2","rating":5,"reply":{"at":"2025-02-21T09:00:00-08:00","body":"Thank you!"},"territory":"DEU","title":"Gr\u00fc\u00dfe"},
      {"app_version":null,"author":"lee","body":"Crashes","created_at":"2025-02-01T10:00:00-08:00","external_app_id":"A1",
       "external_id":"rv1","rating":2,"reply":null,"territory":"USA","title":"Meh"}]})").dump(2));
  ASSERT_EQ(posts("heartbeat").size(), 1u);
  // One failed day is enough for `ok` to be false. The message is the text from standard error
  // without its "error [apple_sales]" prefix, which becomes the scope.
  Json heartbeat = {{"collector_version", "0.2.0"}, {"ok", false},
                    {"errors", Json::array({Json{{"message", error_message}, {"scope", "apple_sales"}}})}};
  EXPECT_EQ(posts("heartbeat")[0].body, heartbeat.dump(2));

  // The order of the whole run: sales, then apps, releases, reviews, heartbeat.
  std::vector<std::string> order;
  for (const RecordedRequest& q : ingest_.requests()) order.push_back(q.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/api/ingest/v1/report", "/api/ingest/v1/report", "/api/ingest/v1/report",
                                             "/api/ingest/v1/report", "/api/ingest/v1/apps", "/api/ingest/v1/releases",
                                             "/api/ingest/v1/reviews", "/api/ingest/v1/heartbeat"}));
  // A count of one shows that the connection to each server is kept open and reused for the whole
  // run.
  EXPECT_EQ(asc_.connection_count(), 1);
  EXPECT_EQ(ingest_.connection_count(), 1);

  Json state = state_file();
  // The digests are taken over the unpacked text, not the gzip bytes. Days 2, 5 and 6 have no
  // entry, which leaves them open for a later run.
  EXPECT_EQ(state["apple_sales"], (Json{{d[1], sha256_hex(kReportA)}, {d[3], "no_data"},
                                        {d[4], sha256_hex(kReportB)}, {d[7], sha256_hex(kReportC)}}));
  // App A2 had no reviews and therefore gets no entry.
  EXPECT_EQ(state["apple_reviews"], (Json{{"A1", Json::array({"rv2", "rv1"})}}));

  // A second run over the same history sends no report again: the three
  // reports are unchanged; the no-sales day is confirmed again as no-sales.
  ingest_.clear_requests();
  // Both servers forget the first run's requests, so the counts below cover the second run alone.
  asc_.clear_requests();
  serve_history();
  serve_catalog();
  RunResult again = sync({"--days", "7"});
  EXPECT_EQ(again.status, 1) << again.err;
  // Days 1, 4 and 7 were fetched again, but their digests match the state. They print no line and
  // move from the uploaded count to the unchanged count.
  EXPECT_EQ(again.out, "Apple sales: checking 7 day(s) (" + d[1] + " back to " + d[7] + ")\n"
                       "  " + d[2] + ": not published yet, skipped\n"
                       "  " + d[3] + ": no sales\n"
                       "  " + d[6] + ": past Apple's 365-day retention, skipped\n"
                       "Apple apps: 2 app(s), 3 release item(s)\n"
                       "Apple reviews: 2 sent\n" +
                       summary(0, 1, 2, 3, 0, 2, 3, 2, 1));
  ASSERT_EQ(posts("report").size(), 1u);
  EXPECT_EQ(posts("report")[0].param("no_data"), "1");
  EXPECT_EQ(state_file()["apple_sales"], state["apple_sales"]);
  EXPECT_EQ(state_file()["apple_reviews"], state["apple_reviews"]);
}

// Without `--days` and without a state file, the run covers 365 days. The first answer is a report
// and the 410 after it serves the remaining 364 days.
TEST_F(AppleSyncE2e, FirstRunChecks365DaysOverOneConnectionEach) {
  serve_sales({answer(200, testing::gzip_bytes(kReportA)), answer(410, "")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<RecordedRequest> reports = asc_.requests_to("GET", "/v1/salesReports");
  ASSERT_EQ(reports.size(), 365u);
  // The dates are read from the requests themselves, so the header check holds even if midnight
  // passes during this long run.
  std::string first = reports.front().param("filter[reportDate]");
  std::string last = reports.back().param("filter[reportDate]");
  EXPECT_TRUE(r.out.starts_with("Apple sales: checking 365 day(s) (" + first + " back to " + last + ")\n")) << r.out;
  if (first == day_before(1)) {
    EXPECT_EQ(last, day_before(365));
  }
  // The 364 days past retention are in no count and cause no error, so the status stays 0.
  EXPECT_TRUE(r.out.ends_with("Apple apps: 0 app(s), 0 release item(s)\nApple reviews: 0 sent\n" +
                              summary(1, 0, 0, 0, 0, 0, 0, 0, 0)))
      << r.out;
  EXPECT_EQ(asc_.connection_count(), 1);
  EXPECT_EQ(ingest_.connection_count(), 1);
  EXPECT_EQ(posts("report").size(), 1u);
  EXPECT_EQ(posts("heartbeat").size(), 1u);
  EXPECT_EQ(posts("heartbeat")[0].body, R"({
  "collector_version": "0.2.0",
  "errors": [],
  "ok": true
})");
  // Days past retention leave no state entry; the one entry is the uploaded report.
  EXPECT_EQ(state_file()["apple_sales"].size(), 1u);
}

// A first try with --days 30 leaves days 31..365 without an entry: the next
// run reaches back 365 days for them, sends nothing twice, and the run after
// it re-checks the last 10 days only.
TEST_F(AppleSyncE2e, AShortFirstRunIsCompletedByTheNextOne) {
  serve_sales({answer(200, testing::gzip_bytes(kReportA))});
  RunResult first = sync({"--days", "30"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The same report is served for the 30 days and is uploaded 30 times: unchanged content is
  // judged per day, not across days.
  ASSERT_EQ(posts("report").size(), 30u);

  RunResult second = sync();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out.starts_with("Apple sales: checking 365 day(s) (" + day_before(1) + " back to " +
                                     day_before(365) + ")\n"))
      << second.out;
  // The 365 days split into 335 + 10 + 20. Ages 31 to 365 are uploaded, ages 1 to 10 are fetched
  // again and found unchanged, and ages 11 to 30 are kept from the state without a request.
  EXPECT_TRUE(second.out.ends_with(summary(335, 0, 0, 10, 20, 0, 0, 0, 0))) << second.out;
  // The second run fetches 345 reports: the 10 recent days plus the 335 that had no entry.
  EXPECT_EQ(asc_.requests_to("GET", "/v1/salesReports").size(), 30u + 345u);
  EXPECT_EQ(posts("report").size(), 30u + 335u);
  EXPECT_EQ(state_file()["apple_sales"].size(), 365u);

  RunResult third = sync();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(third.out.starts_with("Apple sales: checking 10 day(s) (" + day_before(1) + " back to " +
                                    day_before(10) + ")\n"))
      << third.out;
  EXPECT_EQ(posts("report").size(), 30u + 335u);
}

// A refused token is fatal, unlike an error on a single day: the run ends with status 3 and goes
// on to neither the apps nor the heartbeat.
TEST_F(AppleSyncE2e, TokenRefusedOnTheThirdDayStopsTheRun) {
  serve_sales({answer(200, "day one"), answer(200, "day two"), answer(200, "day three")});
  serve_catalog();
  // Takes the place of the answer from SetUp: two uploads are accepted and the third is refused.
  ingest_.script("POST", "/api/ingest/v1/report",
                 {json_answer(200, R"({"status":"stored"})"), json_answer(200, R"({"status":"stored"})"),
                  json_answer(401, R"({"error":"unauthorized"})")});
  RunResult r = sync({"--days", "5"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.ends_with(
      "error: TallyHaven answered 401: the ingest token was revoked or is wrong. Create a new collector "
      "token in TallyHaven \u2192 Settings \u2192 Connections and put it in the config.\n"))
      << r.err;
  EXPECT_EQ(r.out.find("done:"), std::string::npos);
  EXPECT_EQ(r.out.find("Apple apps"), std::string::npos);
  // The fourth day's fetch was in flight while the third day uploaded: it
  // is dropped, and nothing of it is recorded.
  EXPECT_EQ(asc_.requests_to("GET", "/v1/salesReports").size(), 4u);
  EXPECT_TRUE(asc_.requests_to("GET", "/v1/apps").empty());
  EXPECT_TRUE(posts("heartbeat").empty());
  Json sales = state_file()["apple_sales"];
  // The dates come from the recorded requests, so this check does not depend on the clock.
  std::string d1 = asc_.requests_to("GET", "/v1/salesReports")[0].param("filter[reportDate]");
  std::string d2 = asc_.requests_to("GET", "/v1/salesReports")[1].param("filter[reportDate]");
  // Uploads accepted before the refusal must be on disk even though the run broke off. Otherwise
  // the next run would send days one and two again.
  EXPECT_EQ(sales, (Json{{d1, sha256_hex("day one")}, {d2, sha256_hex("day two")}}));
}

// The key is read before App Store Connect is contacted, so no request goes there. The heartbeat
// is still sent, which lets the service show why the collector delivers nothing.
TEST_F(AppleSyncE2e, UnreadableKeySendsAHeartbeatWithTheError) {
  write_config("~/keys/missing.p8");
  RunResult r = sync();
  std::string message = "cannot read App Store Connect key " + env_.home().string() +
                        "/keys/missing.p8: No such file or directory";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: " + message + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(asc_.requests().empty());
  ASSERT_EQ(ingest_.requests().size(), 1u);
  EXPECT_EQ(posts("heartbeat").size(), 1u);
  EXPECT_EQ(Json::parse(posts("heartbeat")[0].body),
            (Json{{"collector_version", "0.2.0"}, {"ok", false},
                  {"errors", Json::array({Json{{"message", message}, {"scope", "apple_sales"}}})}}));
  // A run that recorded nothing must not create a state file.
  EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
}

// The dry-run counterpart: neither a real heartbeat nor a heartbeat.json is produced when the key
// can't be read.
TEST_F(AppleSyncE2e, UnreadableKeyInDryRunSendsNothing) {
  write_config("~/keys/missing.p8");
  RunResult r = sync({"--dry-run"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("error: cannot read App Store Connect key ")) << r.err;
  EXPECT_EQ(r.out, "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n");
  EXPECT_TRUE(ingest_.requests().empty());
  EXPECT_TRUE(asc_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.work() / "tallyhaven-dry-run" / "heartbeat.json"));
  auto log = testing::read_whole_file((env_.work() / "tallyhaven-dry-run" / "requests.jsonl").string());
  // The log must exist but be empty, which tells a dry run with nothing recorded from one that did
  // not start.
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "");
}

TEST_F(AppleSyncE2e, BrokenKeyIsRefusedWithItsPath) {
  // Overwrites the good file with the same key in another PEM form. The file can be read, so the
  // failure lies in its format and the message names the path.
  env_.write_home_file("keys/AuthKey_KEY1234567.p8", key_.traditional_pem());
  RunResult r = sync();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: " + key_path_ + " is not a valid App Store Connect .p8 key\n");
  EXPECT_EQ(posts("heartbeat").size(), 1u);
}

TEST_F(AppleSyncE2e, DryRunLeavesTheStateFileUntouched) {
  // Has its own layout and an entry far outside the two days checked, so rewriting the file in any
  // other form would show in the byte comparison below.
  const std::string old_state = "{\n  \"apple_sales\": {\n    \"2001-01-01\": \"no_data\"\n  },\n"
                                "  \"apple_reviews\": {},\n  \"pushed_files\": {}\n}";
  env_.write_home_file(".local/share/tallyhaven/collector-state.json", old_state);
  serve_sales({answer(200, testing::gzip_bytes(kReportA)), json_answer(404, kNoSales)});
  serve_catalog();
  RunResult r = sync({"--dry-run", "--days", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string d1 = day_before(1), d2 = day_before(2);
  EXPECT_TRUE(r.out.starts_with("dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
                                "Apple sales: checking 2 day(s) (")) << r.out;
  EXPECT_NE(r.out.find(": report " + std::to_string(kReportA.size()) + " bytes \u2192 dry_run\n"), std::string::npos)
      << r.out;
  // A dry run counts what it would have sent: one report and one no-sales day.
  EXPECT_TRUE(r.out.ends_with(summary(1, 1, 0, 0, 0, 2, 3, 2, 0))) << r.out;
  EXPECT_TRUE(ingest_.requests().empty());
  auto kept = testing::read_whole_file(env_.state_path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, old_state);
  std::filesystem::path folder = env_.work() / "tallyhaven-dry-run";
  auto heartbeat = testing::read_whole_file((folder / "heartbeat.json").string());
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(Json::parse(*heartbeat)["ok"], true);
  auto log = testing::read_whole_file((folder / "requests.jsonl").string());
  ASSERT_TRUE(log);
  // Two uploads, the apps, releases and reviews batches and the heartbeat.
  EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 6);
  EXPECT_EQ(log->find(kToken), std::string::npos);
}

// No heartbeat is sent in this case, unlike with an unreadable key. In a dry run the notice is
// printed before the config is rejected.
TEST_F(AppleSyncE2e, NoAppleSectionIsRejected) {
  env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"" + kToken + "\"\n");
  for (bool dry : {false, true}) {
    RunResult r = dry ? sync({"--dry-run"}) : sync();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: config: no [apple] section (key_id, issuer_id, key_path, vendor_number)\n");
    EXPECT_EQ(r.out, dry ? "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n" : "");
  }
  EXPECT_TRUE(ingest_.requests().empty());
  EXPECT_TRUE(asc_.requests().empty());
}

// The sync itself succeeds and prints its last phase, but the refused token on the closing
// heartbeat still turns the run into status 3.
TEST_F(AppleSyncE2e, HeartbeatRefusedAfterTheSyncEndsWithoutSummary) {
  serve_sales({answer(410, "")});
  ingest_.script("POST", "/api/ingest/v1/heartbeat", {json_answer(401, "")});
  RunResult r = sync({"--days", "2"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.ends_with("Apple reviews: 0 sent\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("error: TallyHaven answered 401")) << r.err;
}

// A 400 ends with status 1, not the 3 kept for a refused token. The summary is left out here as
// well.
TEST_F(AppleSyncE2e, HeartbeatRefusedWithAMessageIsAnError) {
  serve_sales({answer(410, "")});
  ingest_.script("POST", "/api/ingest/v1/heartbeat", {json_answer(400, R"({"error":"bad heartbeat"})")});
  RunResult r = sync({"--days", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("done:"), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("error: POST /api/ingest/v1/heartbeat: HTTP 400")) << r.err;
}

// One failure in sales, one in releases and one in reviews. None of them stops the phases after
// it, and app A9 is still listed and counted.
TEST_F(AppleSyncE2e, EveryErrorIsCountedAndReported) {
  serve_sales({answer(403, R"({"errors":[{"code":"FORBIDDEN","detail":"No access"}]})")});
  asc_.script("GET", "/v1/apps", {json_answer(200, R"({"data":[{"id":"A9"}]})")});
  // The versions and reviews of A9 are not served: the server answers 404.
  RunResult r = sync({"--days", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(summary(0, 0, 0, 0, 0, 1, 0, 0, 3))) << r.out;
  std::string d1 = day_before(1);
  EXPECT_EQ(r.err, "  error [apple_sales] salesReports " + d1 + ": HTTP 403 FORBIDDEN No access\n"
                   "  error [apple_releases] app A9: GET /v1/apps/A9/appStoreVersions: HTTP 404 not found\n"
                   "  error [apple_reviews] app A9: GET /v1/apps/A9/customerReviews: HTTP 404 not found\n");
  // at(0) throws if no heartbeat arrived, so the test fails cleanly instead of reading past the
  // end.
  Json beat = Json::parse(posts("heartbeat").at(0).body);
  EXPECT_EQ(beat["errors"].size(), 3u);
  EXPECT_EQ(beat["errors"][1], (Json{{"message", "app A9: GET /v1/apps/A9/appStoreVersions: HTTP 404 not found"},
                                     {"scope", "apple_releases"}}));
  // A9 has no attributes and its versions could not be read, so nothing names a platform; "ios" is
  // then the default.
  EXPECT_EQ(Json::parse(posts("apps").at(0).body)["apps"][0]["platform"], "ios");
}

// The heartbeat is written even when there is nothing to upload, and a dry run leaves no state
// file behind.
TEST_F(AppleSyncE2e, DryRunWithNothingFoundRecordsTheHeartbeat) {
  serve_sales({answer(410, "")});
  RunResult r = sync({"--dry-run", "--days", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(summary(0, 0, 0, 0, 0, 0, 0, 0, 0))) << r.out;
  auto heartbeat = testing::read_whole_file((env_.work() / "tallyhaven-dry-run" / "heartbeat.json").string());
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(*heartbeat, "{\n  \"collector_version\": \"0.2.0\",\n  \"errors\": [],\n  \"ok\": true\n}");
  EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
}

TEST_F(AppleSyncE2e, TodayIsTheLocalDateOfTheMachine) {
  // Fourteen hours ahead of UTC and twelve behind are always on different
  // calendar days.
  for (auto [tz, offset] : {std::pair{"THX-14", 14}, std::pair{"THY+12", -12}}) {
    // POSIX time zone strings count westward, so the sign is reversed: "THX-14" is 14 hours ahead
    // of UTC and "THY+12" is 12 hours behind.
    env_.set_env("TZ", tz);
    // Drops the requests of the pass before, so the count of one below is for this time zone
    // alone.
    asc_.clear_requests();
    serve_sales({answer(410, "")});
    std::string expected = day_before(1, offset);
    RunResult r = sync({"--days", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(asc_.requests_to("GET", "/v1/salesReports").size(), 1u);
    std::string asked = asc_.requests_to("GET", "/v1/salesReports")[0].param("filter[reportDate]");
    // A mismatch is passed over only if the expected date itself has changed since the run began.
    // With an unchanged date the check below reports it.
    if (asked != expected && day_before(1, offset) != expected) continue;  // midnight passed
    EXPECT_EQ(asked, expected) << tz;
  }
}

}  // namespace
}  // namespace tallyhaven
