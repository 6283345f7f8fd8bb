// The pacer against a simulated App Store Connect key: a rolling minute
// and hour that count every request they take from the moment it arrives,
// shared with other users of the key. The clock is simulated: nothing
// sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "support/rolling_key.h"
#include "transport/quota_pacer.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

using testing::efficiency;
using testing::kMinuteMs;
using testing::Others;
using testing::Outcome;
using testing::simulate;

TEST(QuotaReserve, FivePercentRoundedUpAtLeastOneForEveryBudget) {
  const struct {
    std::uint64_t limit;
    std::uint64_t reserve;
  } cases[] = {
      {0, 1}, {1, 1}, {2, 1}, {10, 1}, {19, 1}, {20, 1}, {21, 2}, {150, 8}, {3600, 180},
      {std::uint64_t{1} << 63, 461168601842738791u},
      {std::numeric_limits<std::uint64_t>::max(), 922337203685477581u},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_reserve(c.limit), c.reserve) << c.limit;
}

// A first sync of 365 days alone on the key: bursts while the window has
// room, then waits only until its own first requests age out.
TEST(QuotaPacer, AloneARunComesWithinThreePercentOfTheGreedyIdeal) {
  for (int requests : {365, 1000, 4000}) {
    const Outcome outcome = simulate(requests, Others::None);
    EXPECT_GE(efficiency(outcome), 0.97) << requests << ": " << outcome.program_ms << " ms against "
                                         << outcome.ideal_ms << " ms";
    EXPECT_EQ(outcome.program_refused, 0) << requests;
    EXPECT_GE(outcome.lowest_minute_left, 8u) << requests;
    EXPECT_GE(outcome.lowest_hour_left, 180u) << requests;
  }
}

// Beside other users the run paces at the rate the window leaves after
// what they were seen to hold: no 429 for it, none for them after the
// first minute, and the remainder never under the reserve.
TEST(QuotaPacer, BesideOtherUsersNeitherTheRunNorTheyGetATooManyRequests) {
  for (Others others : {Others::Steady, Others::Bursty}) {
    const Outcome outcome = simulate(500, others);
    const char* name = others == Others::Steady ? "steady" : "bursty";
    EXPECT_EQ(outcome.program_refused, 0) << name;
    EXPECT_EQ(outcome.others_refused_after_first_minute, 0) << name << " (" << outcome.others_refused
                                                             << " in all)";
    EXPECT_GE(outcome.lowest_hour_left, 180u) << name;
    EXPECT_GE(outcome.lowest_minute_left_after_first_minute, 8u) << name;
  }
  // A steady user was seen from the first answer on: it never met a 429.
  EXPECT_EQ(simulate(500, Others::Steady).others_refused, 0);
  EXPECT_GE(simulate(500, Others::Steady).lowest_minute_left, 8u);
}

// Every budget, however small or large: the run's requests after the
// first (which goes out before any answer told the budget) leave the
// reserve; a budget of one leaves the run nothing to send, one of two a
// request a minute.
TEST(QuotaPacer, TheReserveHoldsForSmallAndHugeBudgets) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 63;
  for (std::uint64_t limit : {std::uint64_t{2}, std::uint64_t{19}, std::uint64_t{20}, std::uint64_t{21},
                              std::uint64_t{3600}, kHuge}) {
    const Outcome outcome = simulate(60, Others::None, limit, kHuge);
    EXPECT_EQ(outcome.program_refused, 0) << limit;
    EXPECT_GE(outcome.lowest_minute_left, quota_reserve(limit)) << limit;
    EXPECT_GE(efficiency(outcome), 0.97) << limit;
  }
  for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2}, kHuge}) {
    QuotaPacer pacer;
    RateLimit seen;
    seen.minute_limit = limit;
    seen.minute_left = limit - 1;
    pacer.note_sent();
    pacer.note(seen);
    EXPECT_EQ(pacer.pause_before_next(), limit <= 2 ? milliseconds(kMinuteMs) : milliseconds(0)) << limit;
  }
}

// What an answer does not tell changes nothing; a minute that the last
// answer did not name holds nothing back.
TEST(QuotaPacer, AnswersWithoutTheHeaderOrTheMinuteKeys) {
  std::int64_t now = 0;
  QuotaPacer pacer([&now] { return now; });
  RateLimit seen;
  seen.hour_limit = 3600;
  seen.hour_left = 3000;
  seen.minute_limit = 150;
  seen.minute_left = 8;
  pacer.note_sent();
  pacer.note(seen);
  // 141 others held the minute: the run's share of it is 0.
  EXPECT_EQ(pacer.pause_before_next(), milliseconds(kMinuteMs));
  EXPECT_EQ(pacer.holding_back().minute_left, 8u);
  pacer.note(RateLimit{});
  EXPECT_EQ(pacer.pause_before_next(), milliseconds(kMinuteMs));
  seen.minute_limit.reset();
  seen.minute_left.reset();
  pacer.note(seen);
  EXPECT_EQ(pacer.seen().minute_left, std::nullopt);
  // The hour has room for the run's share of 2,821; it is not spread out.
  EXPECT_EQ(pacer.pause_before_next(), milliseconds(0));
  EXPECT_EQ(pacer.holding_back(), RateLimit{});
}

}  // namespace
}  // namespace tallyhaven
