// Remembering sent items: one append with states of growing size, and a
// first `watch` pass over many new files against a local HTTPS ingest
// server (the real libcurl agent, TLS and all), so that the per-file cost
// can be compared between pass sizes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/digest.h"
#include "base/env.h"
#include "files/watch_folder.h"
#include "sink/ingest.h"
#include "state/state.h"
#include "support/https_server.h"
#include "support/test_dirs.h"
#include "support/test_env.h"
#include "support/test_tls.h"

namespace {

namespace fs = std::filesystem;
using namespace tallyhaven;

const std::string kDigest(64, 'a');

std::string watched_key(int i) {
  return "/home/ann/Downloads/play/salesreport_" + std::to_string(200000 + i) + ".csv";
}

// One remembered file on a state of range(0) entries already on disk; the
// log is emptied outside the timing now and then so that each size measures
// the append itself (the folds have their own share in the watch pass).
void BM_AppendOneEntry(benchmark::State& bench) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "collector-state.json").string();
  State state;
  for (int i = 0; i < bench.range(0); ++i) state.pushed_files[watched_key(i)] = kDigest;
  if (!save_state(*system_file_system(), state, path)) bench.SkipWithError("state not saved");
  testing::TestEnv test;
  test.env.files = system_file_system();
  StateStore store(test.env, path, true);
  int next = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    store.remember(state, StateEntry{StateMap::PushedFiles, watched_key(next++), kDigest});
    if (next % 2000 == 0) {
      bench.PauseTiming();
      (void)write_file(*system_file_system(), state_log_path(path), "");
      bench.ResumeTiming();
    }
  }
  if (!test.console->err_text().empty()) bench.SkipWithError(test.console->err_text().c_str());
}
BENCHMARK(BM_AppendOneEntry)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A first pass over range(0) new report files: read, digest, upload over one
// TLS connection, remember; and the fold at the pass's end.
void BM_FirstWatchPass(benchmark::State& bench) {
  testing::HttpsServer server;
  server.script("POST", "/api/ingest/v1/report", {testing::json_answer(200, R"({"status":"stored"})")});
  testing::TempDir dir;
  const int files = static_cast<int>(bench.range(0));
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "reports/%03d/salesreport_2%03d%02d.csv", i / 100, i / 12 % 1000,
                  i % 12 + 1);
    dir.write(name, "Order Number,Order Charged Date\nGPA." + std::to_string(i) + ",2024-01-03\n");
  }
  const std::string folder = (dir.path() / "reports").string();
  const std::string path = (dir.path() / "state" / "collector-state.json").string();
  Env env = system_env(testing::test_pki().ca_pem);
  auto console = std::make_shared<testing::CapturedConsole>();
  env.console = console;
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(dir.path() / "state");
    server.clear_requests();
    StateStore store(env, path, true);
    IngestClient client = open_ingest_client(env, server.url(), "t0ken");
    bench.ResumeTiming();
    auto pass = watch_passes(env, client, folder, std::nullopt, store);
    if (!pass || pass->pushed != static_cast<std::uint64_t>(files)) {
      bench.SkipWithError("the pass did not push every file");
      break;
    }
  }
  // Seconds per file.
  bench.counters["per_file"] = benchmark::Counter(static_cast<double>(bench.iterations() * files),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstWatchPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A later pass of `watch --every` over range(0) report files of 2 KB that
// are all recorded as sent. With range(1) = 1 the pass starts by reading the
// state anew (file and log, under the shared lock), as every pass does now;
// with 0 it decides from the state kept in memory since the last pass, as
// passes did before. Run side by side, their ratio is what the re-read costs.
void BM_UnchangedWatchPass(benchmark::State& bench) {
  testing::TempDir dir;
  const int files = static_cast<int>(bench.range(0));
  const bool reread = bench.range(1) == 1;
  const std::string folder = (dir.path() / "reports").string();
  const std::string path = (dir.path() / "state" / "collector-state.json").string();
  State recorded;
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "reports/earnings_202401_%05d.csv", i);
    std::string bytes;
    while (bytes.size() < 2048) bytes += "Description,Transaction Date,Amount,File " + std::to_string(i) + "\n";
    bytes.resize(2048);
    recorded.pushed_files[fs::canonical(dir.write(name, bytes)).string()] = sha256_hex(bytes);
  }
  if (!save_state(*system_file_system(), recorded, path)) bench.SkipWithError("state not saved");
  testing::TestEnv test;
  test.env.files = system_file_system();
  IngestClient client = open_ingest_client(test.env, "https://127.0.0.1:9", "t0ken");
  StateStore store(test.env, path, true);
  State kept = store.load();
  for (auto _ : bench) {
    State fresh;
    State& state = reread ? (fresh = store.load()) : kept;
    auto pass = scan_watch_folder(test.env, client, folder, state, store);
    store.finish();
    if (!pass || pass->unchanged != static_cast<std::uint64_t>(files)) {
      bench.SkipWithError("the pass was not unchanged");
      break;
    }
  }
  bench.SetLabel(reread ? "state read at the pass's start" : "state kept from the last pass");
}
BENCHMARK(BM_UnchangedWatchPass)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
