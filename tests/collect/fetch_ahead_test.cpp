// The fetch sent ahead is always the one of the item that the phase's loop
// takes next, and none goes out when the upload could make the loop stop
// or probe further along.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/clock.h"
#include "collect/fetch_ahead.h"
#include "collect/run_phase.h"

namespace tallyhaven {
namespace {

constexpr long kNoRequest = 0;  // the item fetches and uploads nothing

struct Outcome {
  std::vector<std::size_t> handled;                  // in the loop's order
  std::vector<std::optional<std::size_t>> ahead_of;  // per handled item: the item fetched ahead during its upload
};

// Each item fetches (200) and then uploads, the upload ending with its status.
Outcome run(const std::vector<long>& uploads) {
  Clocks clock;
  clock.unix_seconds = [] { return std::int64_t{1740820500}; };
  clock.monotonic_ms = [] { return std::int64_t{0}; };
  Phase phase(clock);
  Outcome out;
  std::optional<std::size_t> started;
  const FetchAhead ahead([&](std::size_t index) { return uploads[index] != kNoRequest; },
                         [&](std::size_t index) { started = index; });
  (void)run_phase(
      phase, uploads,
      [&](const long& status, std::size_t) -> std::expected<void, IngestError> {
        const auto index = static_cast<std::size_t>(&status - uploads.data());
        out.handled.push_back(index);
        started.reset();
        if (status != kNoRequest) {
          phase.note_request("App Store Connect", HttpAnswer{200, "", {}, {}}, false);
          ahead.before_upload(phase, index);
          phase.note_request("TallyHaven ingest service", HttpAnswer{status, "", {}, {}}, false);
        }
        out.ahead_of.push_back(started);
        return {};
      },
      [](const long&) { return true; }, "day");
  return out;
}

// Every fetch sent ahead is taken by the next item the loop handles that
// fetches at all.
void expect_each_ahead_taken_next(const std::vector<long>& uploads, const Outcome& out) {
  for (std::size_t i = 0; i < out.handled.size(); ++i) {
    if (!out.ahead_of[i]) continue;
    std::size_t next = i + 1;
    while (next < out.handled.size() && uploads[out.handled[next]] == kNoRequest) ++next;
    ASSERT_LT(next, out.handled.size()) << "fetched " << *out.ahead_of[i] << " ahead after the last item";
    EXPECT_EQ(*out.ahead_of[i], out.handled[next]) << "after item " << out.handled[i];
  }
}

TEST(FetchAhead, TheNextItemThatFetchesInOrder) {
  const std::vector<long> uploads = {200, kNoRequest, 200, 200, kNoRequest, kNoRequest, 200};
  const Outcome out = run(uploads);
  EXPECT_EQ(out.ahead_of, (std::vector<std::optional<std::size_t>>{2, std::nullopt, 3, 6, std::nullopt,
                                                                    std::nullopt, std::nullopt}));
  expect_each_ahead_taken_next(uploads, out);
}

TEST(FetchAhead, NoneWhileTheUploadCouldEndAStreakOrAProbe) {
  // Three uploads down: a probe from the far end, which works; then the
  // items in between, and none of them fetches the probed item again.
  const std::vector<long> uploads = {503, 503, 503, 200, 200, 200, 200};
  const Outcome out = run(uploads);
  EXPECT_EQ(out.handled, (std::vector<std::size_t>{0, 1, 2, 6, 3, 4, 5}));
  EXPECT_EQ(out.ahead_of[2], std::nullopt);  // the third down upload could start the probe
  EXPECT_EQ(out.ahead_of[3], std::nullopt);  // the probe's upload could stop the phase
  EXPECT_EQ(out.ahead_of[6], std::nullopt);  // nothing left after 5: 6 was probed
  expect_each_ahead_taken_next(uploads, out);
  // Down, then back, then down until a probe that is down too: a stop,
  // with nothing fetched after it.
  const std::vector<long> stopping = {200, 503, 200, 503, 503, 503, 200, 200, 503};
  expect_each_ahead_taken_next(stopping, run(stopping));
}

}  // namespace
}  // namespace tallyhaven
