// The per-file and per-batch work of a sync: digests of report files and the
// pretty form of large batches.

#include <benchmark/benchmark.h>

#include <string>

#include "base/digest.h"
#include "base/json_text.h"

namespace {

void BM_Sha256OfReport(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(tallyhaven::sha256_hex(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256OfReport)->Arg(1 << 20)->Arg(20 << 20);

void BM_PrettyReviewsBatch(benchmark::State& state) {
  tallyhaven::Json reviews = tallyhaven::Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    reviews.push_back({{"id", std::to_string(i)},
                       {"body", std::string(400, 'r')},
                       {"rating", 5},
                       {"title", "Great app"}});
  }
  const tallyhaven::Json batch = {{"reviews", reviews}};
  for (auto _ : state) benchmark::DoNotOptimize(tallyhaven::pretty_json(batch));
}
BENCHMARK(BM_PrettyReviewsBatch)->Arg(500)->Arg(5000);

}  // namespace
