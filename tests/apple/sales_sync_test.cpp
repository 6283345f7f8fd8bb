/*
 * Tests the daily sales back-fill at two levels: one report request turned into an outcome, and
 * the whole phase that walks a window of days backwards from yesterday. Scripted agents play App
 * Store Connect and the ingest service. A test sets routes, window length and recorded entries
 * first, runs the code once, then reads counters, errors, console text and state. The entries in
 * state.apple_sales link the runs: they decide whether a day is new, re-checked or kept, so a day
 * that failed must not gain one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "apple/sales_sync.h"
#include "state/state.h"
#include "support/p8_keys.h"
#include "support/test_dirs.h"
#include "sync_fixture.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::gzip_bytes;
using testing::SyncFixture;
using Kind = SalesReportOutcome::Kind;

// The vendor number must match the one the fixture's client sends, because this path is also the
// key of the fixture's route map. With another number the lookup would miss and the day would be
// answered 404 without body.
std::string report_path(const std::string& date) { return sales_report_path("85012345", date); }

TEST(SalesReportPath, IsTheDailySummaryRequest) {
  EXPECT_EQ(report_path("2025-02-28"),
            "/v1/salesReports?filter[frequency]=DAILY&filter[reportType]=SALES"
            "&filter[reportSubType]=SUMMARY&filter[vendorNumber]=85012345"
            "&filter[reportDate]=2025-02-28&filter[version]=1_1");
}

// Digests are stored in the state as text and compared with later ones, so the letter case is part
// of the contract. The expected value is the well-known SHA-256 test vector for "abc".
TEST(ReportDigest, IsLowerCaseSha256) {
  EXPECT_EQ(report_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A 404 is split by its wording: if it speaks of no sales, in a JSON detail or as a bare body, the
// day is NoSales; the other 404 here gives NotAvailable and keeps status, code and detail as its
// text.
TEST(FetchSalesReport, EachAnswerGivesItsOutcome) {
  struct Case {
    const char* what;
    RawResponse response;
    Kind kind;
    std::string data;
  };
  const std::string not_found =
      R"({"errors":[{"code":"NOT_FOUND","detail":"The report is not available yet."}]})";
  // A 200 body is unzipped when it is gzip and taken as it stands otherwise, so "plain" comes back
  // unchanged. The bad row begins like gzip and then breaks off into text, so it must fail instead
  // of passing as a plain report.
  std::vector<Case> cases = {
      {"gzip report", answer(200, gzip_bytes("Provider\tSKU\n")), Kind::Report, "Provider\tSKU\n"},
      {"plain report", answer(200, "plain"), Kind::Report, "plain"},
      {"bad gzip", answer(200, std::string("\x1f\x8b\x08garbage", 10)), Kind::FetchFailed, ""},
      {"no sales", answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"There were no sales for the date specified."}]})"),
       Kind::NoSales, ""},
      {"no sales in capitals", answer(404, "NO SALES"), Kind::NoSales, ""},
      {"not yet", answer(404, not_found), Kind::NotAvailable,
       "HTTP 404 NOT_FOUND The report is not available yet."},
      {"gone", answer(410, "gone"), Kind::Gone, ""},
      {"forbidden", answer(403, R"({"errors":[{"code":"FORBIDDEN","title":"No access"}]})"),
       Kind::FetchFailed, "salesReports 2025-02-28: HTTP 403 FORBIDDEN No access"},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the request log at one entry, which the size check below
    // relies on.
    SyncFixture f;
    (*f.asc)[report_path("2025-02-28")] = c.response;
    SalesReportOutcome outcome = fetch_sales_report(f.client, "2025-02-28");
    EXPECT_EQ(outcome.kind, c.kind) << c.what;
    // An empty text in a FetchFailed row means that the message ends in the decompressor's own
    // words, so just its prefix is compared.
    if (c.kind == Kind::FetchFailed && c.data.empty()) {
      EXPECT_TRUE(outcome.data.starts_with("gunzip: ")) << outcome.data;
    } else {
      EXPECT_EQ(outcome.data, c.data) << c.what;
    }
    // Asserted because the next line indexes the log. Exactly one request also shows that none of
    // these statuses, 403 and 404 included, is tried again.
    ASSERT_EQ(f.apple.log->requests.size(), 1u) << c.what;
    EXPECT_EQ(f.apple.log->requests[0].header("Accept"), "application/a-gzip");
  }
}

TEST(FetchSalesReport, NoSalesInAnyLetterCaseAmongOtherScripts) {
  SyncFixture f;
  (*f.asc)[report_path("2025-02-28")] =
      answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"\u039f\u039a: No SaLeS"}]})");
  EXPECT_EQ(fetch_sales_report(f.client, "2025-02-28").kind, Kind::NoSales);
}

TEST(FetchSalesReport, TransportFailureAfterRetriesHidesTheQuery) {
  SyncFixture f;
  f.apple.log->fallback = [](const testing::SeenRequest&) -> SendOutcome {
    return testing::send_failure("Connection refused");
  };
  SalesReportOutcome outcome = fetch_sales_report(f.client, "2025-02-28");
  EXPECT_EQ(outcome.kind, Kind::FetchFailed);
  // The message gives the path and stops before the "?", which keeps the vendor number in the
  // query out of the logs.
  EXPECT_TRUE(outcome.data.starts_with("GET /v1/salesReports: network: ")) << outcome.data;
  // The first try and two retries.
  EXPECT_EQ(f.apple.log->requests.size(), 3u);
}

// 2025-03-01 is today; ages 1..12 are 2025-02-28 back to 2025-02-17.
TEST(SalesPhase, HandlesEveryKindOfDayAndRecordsOnlyAcceptedOnes) {
  SyncFixture f;
  // The recorded digest is that of the unzipped text, so serving the same text gzipped on
  // 2025-02-27 counts as unchanged.
  const std::string recorded = "recorded report";
  f.state.apple_sales = {{"2025-02-27", report_digest(recorded)},  // age 2: unchanged
                         {"2025-02-26", "no_data"},                  // age 3: no sales again
                         {"2025-02-18", "old"},                      // age 11: kept
                         {"2025-02-17", "old"}};                     // age 12: kept
  (*f.asc)[report_path("2025-02-28")] = answer(200, gzip_bytes("new report"));
  (*f.asc)[report_path("2025-02-27")] = answer(200, gzip_bytes(recorded));
  (*f.asc)[report_path("2025-02-26")] = answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"No Sales"}]})");
  (*f.asc)[report_path("2025-02-25")] = answer(404, "not yet");    // age 4: an error
  (*f.asc)[report_path("2025-02-24")] = answer(410, "");
  (*f.asc)[report_path("2025-02-23")] = answer(400, "bad");         // fetch failure
  (*f.asc)[report_path("2025-02-22")] = answer(200, "refused report");
  (*f.ingest_answers)["/api/ingest/v1/report?kind=apple_sales&period=2025-02-22"] =
      answer(422, R"({"error":"broken"})");
  // Ages 8..10 fall back to 404 without body: not available, errors.
  f.run.days = 12;

  // Failures of single days are collected in f.result.errors and the phase still returns success.
  // An ingest 401, tested further down, is returned as an error instead.
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));

  // These five counters cover 1 + 1 + 1 + 2 + 4 = 9 of the 12 days. The other three, the 410, the
  // 400 and the refused upload, raise none of them.
  EXPECT_EQ(f.result.uploaded, 1u);
  EXPECT_EQ(f.result.no_sales, 1u);
  EXPECT_EQ(f.result.unchanged, 1u);
  EXPECT_EQ(f.result.kept, 2u);
  EXPECT_EQ(f.result.not_published, 4u);  // ages 4, 8, 9, 10
  // Twelve days less the two kept ones. Ages 2 and 3 have an entry as well, but are recent enough
  // to be asked for again.
  EXPECT_EQ(f.asc_paths().size(), 10u);
  EXPECT_EQ(f.state.apple_sales["2025-02-28"], report_digest("new report"));
  EXPECT_EQ(f.state.apple_sales["2025-02-26"], "no_data");
  // Neither a refused upload nor a late report may leave an entry, or the next run could take the
  // day as done.
  EXPECT_FALSE(f.state.apple_sales.contains("2025-02-22"));
  EXPECT_FALSE(f.state.apple_sales.contains("2025-02-25"));
  // The four entries set up above plus 2025-02-28. The 410 on 2025-02-24 adds none.
  EXPECT_EQ(f.state.apple_sales.size(), 5u);

  // Unchanged and kept days print nothing, and days that end in an error are written to standard
  // error instead.
  EXPECT_EQ(f.out(),
            "Apple sales: checking 12 day(s) (2025-02-28 back to 2025-02-17)\n"
            "  2025-02-28: report 10 bytes \u2192 stored\n"
            "  2025-02-26: no sales\n"
            "  2025-02-24: past Apple's 365-day retention, skipped\n");
  // Ages 4, 6, 7, 8, 9 and 10, in the order of the walk, newest day first.
  ASSERT_EQ(f.result.errors.size(), 6u);
  EXPECT_EQ(f.result.errors[0],
            (SyncError{"apple_sales", "2025-02-25: report still not available (HTTP 404 not yet)"}));
  // The text of a failed HTTP status already names the date, so it is the whole message. Upload
  // errors and transport failures get the date put in front.
  EXPECT_EQ(f.result.errors[1], (SyncError{"apple_sales", "salesReports 2025-02-23: HTTP 400 bad"}));
  EXPECT_EQ(f.result.errors[2].scope, "apple_sales");
  EXPECT_TRUE(f.result.errors[2].message.starts_with("2025-02-22: POST /api/ingest/v1/report"))
      << f.result.errors[2].message;
  // Age 8 was answered without a body, so nothing follows the status and the space before the
  // bracket remains.
  EXPECT_EQ(f.result.errors[3].message, "2025-02-21: report still not available (HTTP 404 )");
  std::string err = f.err();
  EXPECT_TRUE(err.starts_with(
      "  error [apple_sales] 2025-02-25: report still not available (HTTP 404 not yet)\n"
      "  error [apple_sales] salesReports 2025-02-23: HTTP 400 bad\n"))
      << err;
  // One line of standard error for each collected error.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6);

  // The no-sales day is announced again although its entry already said so, with no_data=1 and an
  // empty body. The unchanged report of 2025-02-27 is not sent, and the refused one is listed
  // because it did go out.
  std::vector<std::string> uploads = f.ingest_targets();
  EXPECT_EQ(uploads, (std::vector<std::string>{
                         "/api/ingest/v1/report?kind=apple_sales&period=2025-02-28",
                         "/api/ingest/v1/report?kind=apple_sales&period=2025-02-26&no_data=1",
                         "/api/ingest/v1/report?kind=apple_sales&period=2025-02-22"}));
  EXPECT_EQ(f.ingest_log->requests[0].body, "new report");
  EXPECT_EQ(f.ingest_log->requests[0].header("Content-Type"),
            "text/tab-separated-values; charset=utf-8");
  EXPECT_EQ(f.ingest_log->requests[1].body, "");
  EXPECT_EQ(f.ingest_log->requests[1].header("Content-Type"), "text/plain; charset=utf-8");

  // Where the back-fill stands, day by day, kept days included.
  std::string steps;
  // Each step shows the days done so far beside the day now starting: 0/12 goes with 2025-02-28
  // and 11/12 with 2025-02-17.
  for (int done = 0; done < 12; ++done) {
    steps += "Apple sales " + std::to_string(done) + "/12 2025-02-" + std::to_string(28 - done) + "\n";
  }
  EXPECT_EQ(f.test.console->progress_text(), steps + "end\n");
}

// Only the first bytes past the upload limit are kept; the refusal still
// names the report's whole length, and nothing is sent or recorded.
TEST(SalesPhase, AReportOverTheUploadLimitIsRefusedUnderItsWholeLength) {
  SyncFixture f;
  f.run.days = 1;
  const std::size_t whole = kReportBodyLimit + 4321;
  (*f.asc)[report_path("2025-02-28")] = answer(200, gzip_bytes(std::string(whole, 'r')));
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
  ASSERT_EQ(f.result.errors.size(), 1u);
  // The limit is 20 × 1,048,576 = 20,971,520 bytes; adding 4,321 gives the 20,975,841 in the
  // message.
  EXPECT_EQ(f.result.errors[0],
            (SyncError{"apple_sales", "2025-02-28: apple_sales 2025-02-28: 20975841 bytes is over the 20 MB limit"}));
  EXPECT_TRUE(f.ingest_targets().empty());
  EXPECT_TRUE(f.state.apple_sales.empty());
}

TEST(FetchSalesReport, KeepsOneBytePastTheUploadLimitAndCountsTheRest) {
  SyncFixture f;
  const std::size_t whole = kReportBodyLimit + 4321;
  (*f.asc)[report_path("2025-02-28")] = answer(200, gzip_bytes(std::string(whole, 'r')));
  SalesReportOutcome outcome = fetch_sales_report(f.client, "2025-02-28");
  EXPECT_EQ(outcome.kind, Kind::Report);
  // One byte too many is enough to tell a report over the limit from one exactly at it, without
  // holding the rest in memory. The true length travels in whole_size, so an error message must
  // take it from there and not from data.size().
  EXPECT_EQ(outcome.data, std::string(kReportBodyLimit + 1, 'r'));
  EXPECT_EQ(outcome.whole_size, whole);
}

TEST(SalesPhase, TransportFailureOnOneDayLeavesTheNextDay) {
  SyncFixture f;
  f.run.days = 2;
  auto routes = f.asc;
  // Setting the fallback replaces the fixture's routing by path, so this function alone decides
  // what each day gets.
  f.apple.log->fallback = [routes](const testing::SeenRequest& r) -> SendOutcome {
    if (r.url.find("2025-02-28") != std::string::npos) return testing::send_failure("reset");
    return answer(200, "report");
  };
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_EQ(f.apple.log->requests.size(), 4u);  // three tries, then the next day
  // Three tries need two waits, the second twice as long as the first. There is no wait after the
  // last try or before the next day.
  EXPECT_EQ(*f.apple.test.backoffs,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000),
                                                    std::chrono::milliseconds(6000)}));
  ASSERT_EQ(f.result.errors.size(), 1u);
  EXPECT_TRUE(f.result.errors[0].message.starts_with("2025-02-28: GET /v1/salesReports: network: "))
      << f.result.errors[0].message;
  EXPECT_TRUE(f.err().starts_with("  error [apple_sales] 2025-02-28: GET /v1/salesReports: network: reset"))
      << f.err();
  // The second day is fetched, sent and recorded as usual; one unanswered day does not end the
  // phase.
  EXPECT_EQ(f.result.uploaded, 1u);
  EXPECT_TRUE(f.state.apple_sales.contains("2025-02-27"));
}

// Dates of ages 1..n before 2025-03-01, the fixture's today.
std::string date_of_age(int age) {
  // Counting in sys_days lets an age cross month ends: age 1 is 2025-02-28 and age 30 is
  // 2025-01-30.
  std::chrono::sys_days today{std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3},
                                                          std::chrono::day{1}}};
  return day_text(std::chrono::year_month_day{today - std::chrono::days{age}});
}

TEST(SalesPhase, ThreeUnansweredDaysInARowStopThePhaseAndLeaveTheRestUnrecorded) {
  SyncFixture f;
  f.run.days = 30;
  f.state.apple_sales[date_of_age(20)] = "old";  // kept, before and after the stop
  f.apple.log->fallback = [](const testing::SeenRequest& r) -> SendOutcome {
    // The date is part of the query's reportDate filter, so a search in the URL tells the days
    // apart.
    if (r.url.find(date_of_age(1)) != std::string::npos) return answer(200, "report");
    return testing::send_failure("Could not resolve host: asc.test");
  };

  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));

  EXPECT_EQ(f.apple.log->requests.size(), 1u + 3u * 3u);  // one answer, three days of three tries
  EXPECT_EQ(f.result.uploaded, 1u);
  // Age 20 lies beyond the stop at age 4 and is still counted as kept.
  EXPECT_EQ(f.result.kept, 1u);
  // The three days that failed are left too: the next run asks for them.
  const std::string stop =
      "App Store Connect gave no answer for 3 days in a row; stopped with 28 day(s) left for the next run";
  ASSERT_EQ(f.result.errors.size(), 4u);
  // The stop is an error of its own after the three failed days. Its 28 is the window of 30 less
  // the two days with an entry: age 1, stored in this run, and age 20.
  EXPECT_EQ(f.result.errors[3], (SyncError{"apple_sales", stop}));
  std::string expected_err;
  for (int age = 2; age <= 4; ++age) {
    expected_err += "  error [apple_sales] " + date_of_age(age) +
                    ": GET /v1/salesReports: network: Could not resolve host: asc.test\n";
  }
  EXPECT_EQ(f.err(), expected_err + "  error [apple_sales] " + stop + "\n");
  EXPECT_EQ(f.state.apple_sales.size(), 2u);
}

// Days recorded before, re-checked or kept, are not left to send: the
// stop line counts the days without an entry, untried and failed alike.
// After the three failed days the oldest day without one is probed.
TEST(SalesPhase, TheStopLineCountsEveryDayWithoutAnEntry) {
  const struct {
    int days;
    std::vector<int> recorded;  // ages with an entry
    const char* left;
  } cases[] = {
      {5, {}, "4 day(s)"},
      {8, {5, 6}, "5 day(s)"},
      {30, {1, 5, 6, 20}, "26 day(s)"},
      // The kept days 12 and 11 send nothing; the probe is day 10.
      {12, {5, 6, 7, 8, 9, 10, 11, 12}, "3 day(s)"},
  };
  for (const auto& c : cases) {
    SyncFixture f;
    f.run.days = c.days;
    // "old" is not a digest, so a re-checked age 1 with the body "old" counts as changed and is
    // sent. It has an entry either way, which is all the count depends on.
    for (int age : c.recorded) f.state.apple_sales[date_of_age(age)] = "old";
    f.apple.log->fallback = [](const testing::SeenRequest& r) -> SendOutcome {
      if (r.url.find(date_of_age(1)) != std::string::npos) return answer(200, "old");
      // A 503 counts towards the three days just as silence does, but the stop line then names the
      // status.
      return answer(503, "busy");
    };
    ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
    ASSERT_FALSE(f.result.errors.empty());
    // With 8 days and ages 5 and 6 recorded, age 1 is stored and ages 2, 3, 4, 7 and 8 remain,
    // hence 5. With 30 days and four recorded, age 1 among them, 26 remain.
    EXPECT_EQ(f.result.errors.back().message,
              "App Store Connect answered HTTP 503 for 3 days in a row; stopped with " + std::string(c.left) +
                  " left for the next run")
        << c.days;
  }
}

TEST(SalesPhase, AnAnsweredDayBetweenUnansweredOnesKeepsThePhaseGoing) {
  SyncFixture f;
  f.run.days = 6;
  // Ages 1, 2, 4 and 5 get no answer; 3 and 6 are answered.
  f.apple.log->fallback = [](const testing::SeenRequest& r) -> SendOutcome {
    // The run of unanswered days goes 1, 2, back to 0 at age 3, then 1, 2 and 0 again at age 6, so
    // it does not reach three.
    for (int age : {3, 6}) {
      if (r.url.find(date_of_age(age)) != std::string::npos) return answer(200, "report");
    }
    return testing::send_failure("Connection refused");
  };

  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));

  EXPECT_EQ(f.result.uploaded, 2u);
  ASSERT_EQ(f.result.errors.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(f.result.errors[i].message.starts_with(date_of_age(std::vector<int>{1, 2, 4, 5}[i]) +
                                                       ": GET /v1/salesReports: network: "))
        << f.result.errors[i].message;
  }
  EXPECT_TRUE(f.state.apple_sales.contains(date_of_age(6)));
}

TEST(SalesPhase, AnIngestServiceThatNeverAnswersStopsThePhaseToo) {
  SyncFixture f;
  f.run.days = 5;
  f.apple.log->fallback = [](const testing::SeenRequest&) -> SendOutcome { return answer(200, "report"); };
  f.ingest_log->fallback = [](const testing::SeenRequest&) -> SendOutcome {
    return testing::send_failure("Connection timed out");
  };

  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));

  // App Store Connect answers on each of the three days, yet that does not reset the count for the
  // ingest service: the two services are judged separately.
  EXPECT_EQ(f.apple.log->requests.size(), 3u);
  ASSERT_EQ(f.result.errors.size(), 4u);
  EXPECT_TRUE(f.result.errors[0].message.starts_with(date_of_age(1) + ": POST /api/ingest/v1/report: network: "))
      << f.result.errors[0].message;
  // No upload was accepted, so all five days are left, the three tried ones included.
  EXPECT_EQ(f.result.errors[3].message,
            "TallyHaven ingest service gave no answer for 3 days in a row; stopped with 5 day(s) left for the "
            "next run");
  EXPECT_TRUE(f.state.apple_sales.empty());
}

// With the real 300 s limit, each silent try is five minutes of waiting:
// the phase's ten minutes are spent after two tries, not three days of
// three tries each (45 minutes).
TEST(SalesPhase, TimeSpentOnTriesWithoutAnswerCountsAgainstTheWaitingBudget) {
  SyncFixture f;
  f.run.days = 5;
  f.apple.log->fallback = [](const testing::SeenRequest&) -> SendOutcome { return answer(200, "report"); };
  // The fallback advances the test's own clock, so a try seems to last 300,000 ms without any real
  // waiting.
  auto monotonic = f.test.monotonic;
  f.ingest_log->fallback = [monotonic](const testing::SeenRequest&) -> SendOutcome {
    *monotonic += 300'000;
    return SendOutcome(std::unexpected(SendFailure{FailureKind::NoAnswerInTime, "Operation timed out"}));
  };

  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));

  // Two tries bring the clock to 600,000 ms, the full ten minutes. A third would go past them, so
  // the phase must stop before sending it.
  EXPECT_EQ(f.ingest_log->requests.size(), 2u);
  EXPECT_LE(*monotonic, 600'000);
  ASSERT_FALSE(f.result.errors.empty());
  EXPECT_EQ(f.result.errors.back().message,
            "waiting for TallyHaven ingest service would take this phase over 10 minutes in total; stopped with 5 "
            "day(s) left for the next run");
  // The verdict stays in the client's health record after the phase has returned.
  EXPECT_EQ(f.ingest.health.standing(kIngestService), ServiceHealth::Standing::Down);
}

TEST(SalesPhase, NotPublishedAtAgeThreeIsQuiet) {
  SyncFixture f;
  f.run.days = 3;
  // With no routes set, each day gets the fixture's bare 404. Up to age 3 that is just counted and
  // printed; at age 4 the same kind of answer is also an error, as the twelve-day test shows.
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_EQ(f.result.not_published, 3u);
  EXPECT_TRUE(f.result.errors.empty());
  EXPECT_EQ(f.err(), "");
  EXPECT_NE(f.out().find("  2025-02-26: not published yet, skipped\n"), std::string::npos);
}

TEST(SalesPhase, UnauthorizedStopsAtOnceAndKeepsSavedDays) {
  // Declared before the fixture and so destroyed after it: the folder outlives the store that
  // writes into it.
  testing::TempDir dir;
  SyncFixture f;
  std::string path = (dir.path() / "state.json").string();
  // Must come before the phase runs, since it swaps the in-memory store for one that writes to the
  // file.
  f.save_to(path);
  f.run.days = 5;
  for (const char* date : {"2025-02-28", "2025-02-27", "2025-02-26", "2025-02-25"}) {
    (*f.asc)[report_path(date)] = answer(200, std::string("report of ") + date);
  }
  (*f.ingest_answers)["/api/ingest/v1/report?kind=apple_sales&period=2025-02-26"] =
      answer(401, "");

  std::expected<void, IngestError> phase = sync_sales(f.client, f.ingest, f.state, f.run, f.result);

  ASSERT_FALSE(phase);
  EXPECT_TRUE(phase.error().is_unauthorized());
  // The 401 comes on the third day, so ages 4 and 5 are not even fetched.
  EXPECT_EQ(f.asc_paths().size(), 3u);
  // Reading the file back shows that the two accepted days reached the disk although the phase
  // ended in an error.
  State saved = load_state(f.test.env, path);
  EXPECT_EQ(saved.apple_sales.size(), 2u);
  EXPECT_EQ(saved.apple_sales["2025-02-27"], report_digest("report of 2025-02-27"));
  EXPECT_EQ(saved, f.state);
}

TEST(SalesPhase, SaveFailureIsAWarningAndTheDaysGoOn) {
  testing::TempDir dir;
  SyncFixture f;
  f.save_to((dir.path() / "missing-folder" / "no" / "state.json").string());
  // A plain file where the folder should be makes every save fail.
  dir.write("missing-folder/no", "a file");
  // One stream for both, as in a log that merges them: each warning comes
  // right after the line of the day it belongs to.
  f.run.days = 3;
  (*f.asc)[report_path("2025-02-28")] = answer(200, "a");
  (*f.asc)[report_path("2025-02-27")] = answer(404, "no sales");
  (*f.asc)[report_path("2025-02-26")] = answer(410, "");
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_EQ(f.result.uploaded, 1u);
  EXPECT_EQ(f.result.no_sales, 1u);
  EXPECT_TRUE(f.result.errors.empty());
  // The entries are made in memory even when the disk refuses them, so the run itself goes on with
  // correct state.
  EXPECT_EQ(f.state.apple_sales.size(), 2u);
  std::vector<std::string> lines;
  std::istringstream text(f.test.console->merged_text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The same cause is said once for the run; the entries wait in memory.
  ASSERT_EQ(lines.size(), 5u) << f.test.console->merged_text();
  EXPECT_EQ(lines[1], "  2025-02-28: report 1 bytes \u2192 stored");
  EXPECT_TRUE(lines[2].starts_with("warning: state ")) << lines[2];
  EXPECT_EQ(lines[3], "  2025-02-27: no sales");
  EXPECT_EQ(lines[4], "  2025-02-26: past Apple's 365-day retention, skipped");
  // Both accepted days still wait for a save that works; the 410 day made no entry.
  EXPECT_EQ(f.store->unsaved(), 2u);
}

TEST(SalesPhase, EmptyWindowLineUsesDashes) {
  // --days is at least 1 on the command line; the phase still words an
  // empty window.
  SyncFixture f;
  f.run.days = 0;
  ASSERT_TRUE(sync_sales(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_EQ(f.out(), "Apple sales: checking 0 day(s) (- back to -)\n");
}

}  // namespace
}  // namespace tallyhaven
