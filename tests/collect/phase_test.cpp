/*
 * Drives a phase item by item and pins when it stops and the exact line it gives as the reason.
 * The table tests call begin_item, note_request and end_item by hand with made-up results; the
 * later tests let send_with_retry do the noting through PhaseRun, which plays scripted answers and
 * records the waits. An item lies between begin_item and end_item, and what end_item returns
 * decides whether the loop goes on. The clocks stand still, so the resume times in the stop lines
 * can be computed from kNow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <vector>

#include "base/clock.h"
#include "collect/phase.h"
#include "transport/quota_pacer.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kNow = 1740820500;  // 2025-03-01T09:15:00Z

// Both clocks stand still, so no time passes between items and a resume time is kNow plus the
// wait.
Clocks fixed_clock() {
  Clocks clock;
  clock.unix_seconds = [] { return kNow; };
  clock.monotonic_ms = [] { return std::int64_t{0}; };
  return clock;
}

// The body is empty and the rate limit is left at its default, so only the status and the
// retry-after differ between these answers.
HttpResult status_of(long status, std::optional<std::uint64_t> retry_after = std::nullopt) {
  return HttpAnswer{status, "", retry_after, {}};
}

HttpResult failed(FailureKind kind) { return std::unexpected(network_failure(kind, "detail")); }

// What one item of a phase did: its last request ended so, or it sent none.
struct Item {
  // Empty means that note_request is not called for the item, though begin_item and end_item still
  // are.
  std::optional<HttpResult> last;
  // Passed to note_request as its last argument; with it set, a 403 counts toward the streak as a
  // 429 does.
  bool rate_refusal = false;
};

Item item(HttpResult result, bool rate_refusal = false) { return Item{std::move(result), rate_refusal}; }
Item no_request() { return Item{std::nullopt, false}; }

// Three silent items stop the phase at the third. Once a service answers with a status such as
// 503, the third item only leads to a probe, so 503, 500, 500, 503 stops at the fourth, and the
// line still says 3 days. In the mixed case one 502 among the silent items is enough to earn the
// probe, and the line names the 502. A 200, a 404, an answer cut short or over the limit, and a
// local refusal each break the streak.
TEST(Phase, StopsAfterThreeItemsInARowWhoseServiceWasDown) {
  const HttpResult silent = failed(FailureKind::NoConnection);
  const struct {
    const char* what;
    std::vector<Item> items;
    // Counted from 1 over all entries, those without a request included: four 503s with three such
    // items between them stop at 7.
    int stops_after;  // 0: goes on to the end
    std::string line;
  } cases[] = {
      {"no connection, TLS, no answer in time", {item(silent), item(failed(FailureKind::Tls)),
       item(failed(FailureKind::NoAnswerInTime))}, 3,
       "App Store Connect gave no answer for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"closed before the headers", {item(failed(FailureKind::ClosedBeforeHeaders)),
       item(failed(FailureKind::ClosedBeforeHeaders)), item(failed(FailureKind::ClosedBeforeHeaders))}, 3,
       "App Store Connect gave no answer for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"5xx, and the probe too", {item(status_of(503)), item(status_of(500)), item(status_of(500)),
       item(status_of(503))}, 4,
       "App Store Connect answered HTTP 503 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"429", {item(status_of(429)), item(status_of(429)), item(status_of(429)), item(status_of(429))}, 4,
       "App Store Connect answered HTTP 429 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"a 403 that means too many", {item(status_of(403), true), item(status_of(403), true),
       item(status_of(403), true), item(status_of(403), true)}, 4,
       "App Store Connect answered HTTP 403 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"silence and 5xx mixed", {item(status_of(502)), item(silent), item(silent), item(silent)}, 4,
       "App Store Connect answered HTTP 502 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"items without a request change nothing", {item(status_of(503)), no_request(), item(status_of(503)),
       no_request(), item(status_of(503)), no_request(), item(status_of(503))}, 7,
       "App Store Connect answered HTTP 503 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"a probe that is answered ends the streak", {item(status_of(500)), item(status_of(500)),
       item(status_of(500)), item(status_of(200)), item(status_of(500)), item(status_of(500))}, 0, ""},
      {"and the next streak probes again", {item(status_of(500)), item(status_of(500)), item(status_of(500)),
       item(status_of(200)), item(status_of(500)), item(status_of(500)), item(status_of(500)),
       item(status_of(503))}, 8,
       "App Store Connect answered HTTP 503 for 3 days in a row; stopped with 4 day(s) left for the next run"},
      {"an answered item breaks the streak", {item(status_of(503)), item(status_of(503)), item(status_of(200)),
       item(status_of(503)), item(status_of(503))}, 0, ""},
      {"a final error status is an answer", {item(silent), item(silent), item(status_of(404)), item(silent),
       item(silent)}, 0, ""},
      {"an answer cut short is the item's own error", {item(silent), item(silent),
       item(failed(FailureKind::CutShort)), item(silent), item(silent)}, 0, ""},
      {"so is an answer over the limit", {item(status_of(503)), item(failed(FailureKind::OverLimit)),
       item(status_of(503)), item(status_of(503))}, 0, ""},
      {"a local refusal never reached the service", {item(silent), item(failed(FailureKind::RefusedLocally)),
       item(silent), item(silent)}, 0, ""},
  };
  const Clocks clock = fixed_clock();
  for (const auto& c : cases) {
    Phase phase(clock);
    int stopped_after = 0;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      phase.begin_item();
      if (c.items[i].last) phase.note_request("App Store Connect", *c.items[i].last, c.items[i].rate_refusal);
      // Any other result goes on to the next entry, which plays the part of the probe when the
      // streak has just reached three.
      if (phase.end_item() == Phase::Next::Stop) {
        stopped_after = static_cast<int>(i) + 1;
        break;
      }
    }
    EXPECT_EQ(stopped_after, c.stops_after) << c.what;
    if (stopped_after != 0) {
      // The 4 is an argument of stop_text and has nothing to do with how many entries of the case
      // remain.
      EXPECT_EQ(phase.stop_text("day", 4), c.line) << c.what;
    }
  }
}

// Three silent items stop the phase without a probe. The number left is given only when the text
// is asked for, so one stopped phase can word both 0 and 1.
TEST(Phase, TheStopLineCountsWhatIsLeftAndSaysNoneForNothing) {
  const Clocks clock = fixed_clock();
  Phase phase(clock);
  for (int i = 0; i < 3; ++i) {
    phase.begin_item();
    phase.note_request("TallyHaven ingest service", failed(FailureKind::NoConnection), false);
    phase.end_item();
  }
  EXPECT_EQ(phase.stop_text("file", 0),
            "TallyHaven ingest service gave no answer for 3 files in a row; stopped with none left for the next run");
  EXPECT_EQ(phase.stop_text("file", 1),
            "TallyHaven ingest service gave no answer for 3 files in a row; stopped with 1 file(s) left for the next "
            "run");
  EXPECT_EQ(items_left_text("day", 365), "365 day(s)");
}

// Runs requests of one phase through send_with_retry: each item one
// request, answered from a script; waits are recorded, never slept.
struct PhaseRun {
  // Must stay above phase, which is built from it: members are initialised in the order of their
  // declaration.
  Clocks clock = fixed_clock();
  Phase phase{clock};
  std::int64_t monotonic = 0;
  // The lambda holds this, so a PhaseRun has to stay where it was built; the pacer of a copy would
  // read the time of the first one.
  QuotaPacer pacer{[this] { return monotonic; }};
  std::deque<HttpResult> answers;  // the last one repeats
  std::vector<milliseconds> waits;
  int requests = 0;

  Retrying how(bool paced) {
    Retrying how;
    how.base_delay_ms = 3000;
    how.sleep = [this](milliseconds wait) { waits.push_back(wait); };
    how.service = "App Store Connect";
    how.phase = &phase;
    how.pacer = paced ? &pacer : nullptr;
    return how;
  }

  // Runs items until the phase stops; the number of items done.
  int items(int most, bool paced = false) {
    // Counting from 1 includes the item that stops the phase in the result.
    for (int done = 1; done <= most; ++done) {
      phase.begin_item();
      send_with_retry(how(paced), [this] {
        ++requests;
        HttpResult next = answers.front();
        // The answer is copied before the pop removes it. A script needs at least one entry before
        // items is called, since front on an empty deque is undefined.
        if (answers.size() > 1) answers.pop_front();
        return next;
      });
      if (phase.end_item() == Phase::Next::Stop) return done;
    }
    return most;
  }

  milliseconds waited() const {
    milliseconds total{0};
    for (milliseconds wait : waits) total += wait;
    return total;
  }
};

// Takes five characters from offset 11 as hour and minute, after a ten-character date and a
// separator. Local time depends on the machine's zone, so the expected text is computed.
std::string about(std::int64_t seconds) { return local_time_text(kNow + seconds).substr(11, 5); }

// The answered item between the outages breaks the streak but does not reset the total of waits:
// 600 s are used up, and 300 more would make 900.
TEST(Phase, WaitsOfMoreThanTenMinutesInAllStopIt) {
  PhaseRun run;
  const HttpResult outage = status_of(503, 300);
  run.answers = {status_of(200), outage, outage, outage, status_of(200), outage};
  // The first 503 item waits 2 × 300 s, the next one finds no room.
  EXPECT_EQ(run.items(10), 4);
  EXPECT_EQ(run.waited(), std::chrono::minutes(10));
  // One answer, three tries of the first 503 item, one answer, and one try that is not repeated.
  EXPECT_EQ(run.requests, 1 + 3 + 1 + 1);
  EXPECT_EQ(run.phase.stop_text("day", 6),
            "waiting for App Store Connect would take this phase over 10 minutes in total; stopped with 6 day(s) "
            "left for the next run");
}

TEST(Phase, ATooManyRequestsAskingForMoreThanFiveMinutesStopsItAtOnce) {
  PhaseRun run;
  run.answers = {status_of(429, 3600)};
  EXPECT_EQ(run.items(10), 1);
  EXPECT_EQ(run.requests, 1);
  EXPECT_TRUE(run.waits.empty());
  EXPECT_EQ(run.phase.stop_text("day", 364),
            "App Store Connect asked to wait 3600 s before the next request; stopped with 364 day(s) left; the next "
            "run goes on (about " + about(3600) + ")");
}

// Adds the hourly limit and what is left of it, the figures that the paced runs work with.
HttpResult rate_answer(long status, std::uint64_t limit, std::uint64_t left, std::string body = {},
                       std::optional<std::uint64_t> retry_after = std::nullopt) {
  RateLimit seen;
  seen.hour_limit = limit;
  seen.hour_left = left;
  return HttpAnswer{status, std::move(body), retry_after, seen};
}

const char* const kRateLimitExceeded =
    R"({"errors":[{"status":"429","code":"RATE_LIMIT_EXCEEDED","title":"The request rate limit has been reached."}]})";

// Nothing left stops the phase whatever the status, so the good 200 of the last case ends it too.
// The resume time follows the retry-after if there is one, 60 s in the second case, and is
// otherwise an hour away.
TEST(Phase, AnHourlyLimitUsedUpStopsItAtOnce) {
  const struct {
    const char* what;
    HttpResult answer;
    std::int64_t resumes_in;
  } cases[] = {
      {"429 at zero", rate_answer(429, 3600, 0, kRateLimitExceeded), 3600},
      {"429 at zero asking for a minute", rate_answer(429, 3600, 0, kRateLimitExceeded, 60), 60},
      {"the last request of the hour", rate_answer(200, 3600, 0), 3600},
  };
  for (const auto& c : cases) {
    PhaseRun run;
    run.answers = {c.answer};
    EXPECT_EQ(run.items(10, true), 1) << c.what;
    EXPECT_EQ(run.requests, 1) << c.what;
    EXPECT_TRUE(run.waits.empty()) << c.what;
    EXPECT_EQ(run.phase.stop_text("day", 12),
              "App Store Connect's hourly request limit for this key is used up; stopped with 12 day(s) left; the "
              "next run goes on (about " + about(c.resumes_in) + ")")
        << c.what;
  }
}

// With 2,000 requests left the 429 is a passing one. The first item tries again after the 0 s
// asked for, and the two others get the repeated 200: 4 requests, one wait.
TEST(Phase, ATooManyRequestsWithHourLeftIsTriedAgain) {
  PhaseRun run;
  run.answers = {rate_answer(429, 3600, 2000, kRateLimitExceeded, 0), rate_answer(200, 3600, 1999)};
  EXPECT_EQ(run.items(3, true), 3);
  EXPECT_EQ(run.requests, 4);
  EXPECT_EQ(run.waits, std::vector<milliseconds>{milliseconds(0)});
}

// Other users hold 3,399 of the hour (3,600 less 200 left, less the run's
// own request): the run's share is 21. Once it is spent, the next request
// would wait an hour for the first to age out: the phase stops.
TEST(Phase, ABudgetHeldByOtherUsersStopsThePhaseAtTheRunsShare) {
  PhaseRun run;
  // A hundred answers, from 200 left down to 101, so the script outlasts the share of 21.
  for (std::uint64_t left = 200; left > 100; --left) run.answers.push_back(rate_answer(200, 3600, left));
  EXPECT_EQ(run.items(100, true), 21);
  EXPECT_EQ(run.requests, 21);
  EXPECT_TRUE(run.waits.empty());
  // The 21st answer reports 200 - 20 = 180 left, which is the reserve itself.
  EXPECT_EQ(run.phase.stop_text("day", 40),
            "App Store Connect's hourly request limit for this key is down to the reserve kept for its other users "
            "(180 of 3,600 left); stopped with 40 day(s) left; the next run goes on (about " + about(3600) + ")");
}

// A later phase of the same run (the catalog step after the sales days)
// does not send the request that would take the key under its reserve.
TEST(Phase, ARequestThatWouldGoUnderTheReserveIsNotSentByALaterPhase) {
  PhaseRun run;
  // 100 an hour: a reserve of 5, 94 held by others, a share of 1.
  run.answers = {rate_answer(200, 100, 5)};
  EXPECT_EQ(run.items(5, true), 1);
  // This phase has no stop of its own yet. What holds the request back is the pacer, shared with
  // the first phase through how(true), which has seen the share of 1 spent.
  Phase later(run.clock);
  Retrying how = run.how(true);
  how.phase = &later;
  HttpResult result = send_with_retry(how, [&] {
    ++run.requests;
    return run.answers.front();
  });
  EXPECT_EQ(run.requests, 1);
  ASSERT_FALSE(result);
  // The request that was held back returns as a local refusal, and the new phase is stopping as
  // well, so its loop would not try further items.
  EXPECT_EQ(result.error().kind, FailureKind::RefusedLocally);
  EXPECT_TRUE(later.stopping());
  EXPECT_TRUE(result.error().text.starts_with("network: not sent: App Store Connect's hourly request limit"))
      << result.error().text;
}

}  // namespace
}  // namespace tallyhaven
