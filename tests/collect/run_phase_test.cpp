#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "collect/run_phase.h"

namespace tallyhaven {
namespace {

Clocks fixed_clock() {
  Clocks clock;
  clock.unix_seconds = [] { return std::int64_t{1740820500}; };
  clock.monotonic_ms = [] { return std::int64_t{0}; };
  return clock;
}

constexpr long kSilent = -1;    // the item's request got no answer at all
constexpr long kNoRequest = 0;  // the item sends nothing
constexpr long kRefused = 401;  // the ingest service refused the token

// Runs phases over items whose one request ends with a fixed status; an
// item answered 200 is sent, and stays sent for the later runs.
struct ScriptedRuns {
  Clocks clock = fixed_clock();
  std::set<std::size_t> sent;
  std::vector<std::size_t> handled;  // of the last run, in order
  std::vector<std::size_t> done_counts;

  std::expected<std::optional<std::string>, IngestError> run(const std::vector<long>& statuses) {
    Phase phase(clock);
    handled.clear();
    done_counts.clear();
    return run_phase(
        phase, statuses,
        [&](const long& status, std::size_t done) -> std::expected<void, IngestError> {
          const auto index = static_cast<std::size_t>(&status - statuses.data());
          handled.push_back(index);
          done_counts.push_back(done);
          if (status == kRefused) return std::unexpected(IngestError::unauthorized());
          if (status == kNoRequest || sent.contains(index)) return {};
          if (status == kSilent) {
            phase.note_request("TallyHaven ingest service",
                               std::unexpected(network_failure(FailureKind::NoAnswerInTime, "timed out")), false);
            return {};
          }
          phase.note_request("TallyHaven ingest service", HttpAnswer{status, "", {}, {}}, false);
          if (status == 200) sent.insert(index);
          return {};
        },
        [&](const long& status) {
          return status != kNoRequest && !sent.contains(static_cast<std::size_t>(&status - statuses.data()));
        },
        "file");
  }
};

TEST(RunPhase, HandlesEveryItemInOrderWhenNothingStopsIt) {
  ScriptedRuns runs;
  auto stop = runs.run({200, kNoRequest, 503, 503, 200, 404});
  ASSERT_TRUE(stop.has_value());
  EXPECT_FALSE(stop->has_value());
  EXPECT_EQ(runs.handled, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(runs.done_counts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

// Silence is an outage: no probe.
TEST(RunPhase, ThreeItemsWithoutAnAnswerStopThePhase) {
  ScriptedRuns runs;
  auto stop = runs.run({200, kSilent, kSilent, kSilent, 200, kNoRequest, 200});
  ASSERT_TRUE(stop.has_value());
  ASSERT_TRUE(stop->has_value());
  EXPECT_EQ(runs.handled, (std::vector<std::size_t>{0, 1, 2, 3}));
  // The three that failed and the two not tried that send something.
  EXPECT_EQ(**stop,
            "TallyHaven ingest service gave no answer for 3 files in a row; stopped with 5 file(s) left for the "
            "next run");
}

// Items the service cannot serve, first in the order, wall nothing off.
TEST(RunPhase, AStreakOfFailingItemsIsFollowedByAProbeFromTheFarEnd) {
  ScriptedRuns runs;
  auto stop = runs.run({500, 500, 500, 200, 200, 200});
  ASSERT_TRUE(stop.has_value());
  EXPECT_FALSE(stop->has_value());
  EXPECT_EQ(runs.handled, (std::vector<std::size_t>{0, 1, 2, 5, 3, 4}));
  EXPECT_EQ(runs.done_counts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(runs.sent, (std::set<std::size_t>{3, 4, 5}));
}

TEST(RunPhase, AnOutageStopsAfterTheStreakAndTheProbe) {
  const struct {
    const char* what;
    std::vector<long> statuses;
    std::vector<std::size_t> handled;
  } cases[] = {
      {"every item 503", {503, 503, 503, 503, 503, 503}, {0, 1, 2, 5}},
      {"a probe that sends nothing asks for another", {503, 503, 503, 503, 503, kNoRequest}, {0, 1, 2, 5, 4}},
      {"an answered probe, then a new streak", {500, 500, 500, 503, 503, 503, 503, 200}, {0, 1, 2, 7, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    ScriptedRuns runs;
    auto stop = runs.run(c.statuses);
    ASSERT_TRUE(stop.has_value()) << c.what;
    EXPECT_EQ(runs.handled, c.handled) << c.what;
    if (c.handled.size() < c.statuses.size()) {
      EXPECT_TRUE(stop->has_value()) << c.what;
    }
  }
  ScriptedRuns runs;
  auto stop = runs.run({503, 503, 503, 200, 503, 503});
  ASSERT_TRUE(stop.has_value());
  ASSERT_TRUE(stop->has_value());
  EXPECT_EQ(**stop,
            "TallyHaven ingest service answered HTTP 503 for 3 files in a row; stopped with 6 file(s) left for the "
            "next run");
}

// Three items that always answer 500 at the head of the list, run after run:
// every other item is sent by the second run at the latest.
TEST(RunPhase, ThreeItemsThatAlwaysFailDoNotHoldBackTheOthersOverThreeRuns) {
  const struct {
    const char* what;
    std::vector<long> statuses;
  } cases[] = {
      {"three bad, then good ones", {500, 500, 500, 200, 200, 200, 200}},
      {"three bad, one that sends nothing, good ones", {500, 500, 500, kNoRequest, 200, 200}},
      {"three bad, a good one, three bad, good ones", {500, 500, 500, 200, 500, 500, 500, 200, 200}},
  };
  for (const auto& c : cases) {
    ScriptedRuns runs;
    for (int run = 1; run <= 3; ++run) {
      ASSERT_TRUE(runs.run(c.statuses).has_value()) << c.what;
      if (run >= 2) {
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
          if (c.statuses[i] == 200) {
            EXPECT_TRUE(runs.sent.contains(i)) << c.what << ": item " << i << " after run " << run;
          }
        }
      }
    }
  }
}

TEST(RunPhase, AnErrorThatEndsTheCommandEndsThePhaseAtOnce) {
  ScriptedRuns runs;
  auto stop = runs.run({200, kRefused, 200});
  ASSERT_FALSE(stop.has_value());
  EXPECT_TRUE(stop.error().is_unauthorized());
  EXPECT_EQ(runs.handled, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace tallyhaven
