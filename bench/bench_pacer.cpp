// The pacer of App Store Connect's request budget against a simulated key
// (a rolling minute of 150 and hour of 3,600, on a simulated clock): a first
// sync's 365 requests of 100 ms each, alone and beside other users of the
// key. The figures are the counters: `efficiency` is the greedy ideal's
// time (perfect knowledge of the window, alone) over the run's, the
// reference being 1; the rest count 429s and the lowest remainder the run
// left after its own requests.

#include <benchmark/benchmark.h>

#include "../tests/support/rolling_key.h"

namespace {

using tallyhaven::testing::Others;

void BM_PacedFirstSync(benchmark::State& state) {
  const auto others = static_cast<Others>(state.range(0));
  tallyhaven::testing::Outcome outcome;
  for (auto _ : state) {
    outcome = tallyhaven::testing::simulate(365, others);
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["efficiency"] = tallyhaven::testing::efficiency(outcome);
  state.counters["simulated_s"] = static_cast<double>(outcome.program_ms) / 1000.0;
  state.counters["run_429"] = outcome.program_refused;
  state.counters["others_429_after_1st_min"] = outcome.others_refused_after_first_minute;
  state.counters["lowest_left_after_1st_min"] = static_cast<double>(outcome.lowest_minute_left_after_first_minute);
}
// 0 alone, 1 beside a tool spending 60 a minute, 2 beside one sending 30 at once each minute.
BENCHMARK(BM_PacedFirstSync)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
