#include <gtest/gtest.h>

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

// One item of a scripted phase: the status its one request ends with, or
// 0 for an item that sends nothing.
struct Item {
  long status = 0;
  bool still_to_send = true;
};

struct ScriptedPhase {
  Clocks clock = fixed_clock();
  Phase phase{clock};
  std::vector<std::size_t> handled;
  std::vector<std::size_t> done_counts;

  std::expected<std::optional<std::string>, IngestError> over(const std::vector<Item>& items) {
    return run_phase(
        phase, items,
        [&](const Item& item, std::size_t done) -> std::expected<void, IngestError> {
          handled.push_back(static_cast<std::size_t>(&item - items.data()));
          done_counts.push_back(done);
          if (item.status == 401) return std::unexpected(IngestError::unauthorized());
          if (item.status != 0) phase.note_request("TallyHaven ingest service", HttpAnswer{item.status, "", {}, {}}, false);
          return {};
        },
        [](const Item& item) { return item.still_to_send; }, "file");
  }
};

TEST(RunPhase, HandlesEveryItemInOrderWhenNothingStopsIt) {
  ScriptedPhase run;
  auto stop = run.over({{200}, {0}, {503}, {503}, {200}, {404}});
  ASSERT_TRUE(stop.has_value());
  EXPECT_FALSE(stop->has_value());
  EXPECT_EQ(run.handled, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run.done_counts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RunPhase, AStopGivesTheLineWithWhatIsStillToSend) {
  ScriptedPhase run;
  auto stop = run.over({{503}, {503}, {503}, {200, true}, {0, false}, {200, true}});
  ASSERT_TRUE(stop.has_value());
  ASSERT_TRUE(stop->has_value());
  EXPECT_EQ(run.handled, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(**stop,
            "TallyHaven ingest service answered HTTP 503 for 3 files in a row; stopped with 2 file(s) left for the "
            "next run");
}

TEST(RunPhase, AnErrorThatEndsTheCommandEndsThePhaseAtOnce) {
  ScriptedPhase run;
  auto stop = run.over({{200}, {401}, {200}});
  ASSERT_FALSE(stop.has_value());
  EXPECT_TRUE(stop.error().is_unauthorized());
  EXPECT_EQ(run.handled, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace tallyhaven
