// Unpacking downloaded and local reports: one inflate straight into the kept
// string, against the floor of one zlib inflate into a buffer of known size.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <memory>
#include <string>

#include "base/gzip.h"
#include "files/report_file.h"
#include "report_bytes.h"

namespace {

using tallyhaven::bench::csv_rows;
using tallyhaven::bench::gzip;

void BM_GunzipReport(benchmark::State& state) {
  const std::string packed = gzip(csv_rows(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tallyhaven::gunzip(packed));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GunzipReport)->Arg(1 << 20)->Arg(20 << 20);

// The floor for BM_GunzipReport: one inflate into a buffer of the known size.
void BM_ZlibInflateOnce(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string plain = csv_rows(size);
  const std::string packed = gzip(plain);
  for (auto _ : state) {
    std::unique_ptr<char[]> out(new char[plain.size()]);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.get());
    zs.avail_out = static_cast<uInt>(plain.size());
    benchmark::DoNotOptimize(inflate(&zs, Z_FINISH));
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZlibInflateOnce)->Arg(1 << 20)->Arg(20 << 20);

void BM_ReadGzipReportFile(benchmark::State& state) {
  const std::string packed = gzip(csv_rows(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tallyhaven::read_report_file("salesreport_202405.csv.gz", packed));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadGzipReportFile)->Arg(20 << 20);

}  // namespace
