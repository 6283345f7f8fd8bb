// gunzip of a 20 MiB report (the data of bench_unpack) against one zlib
// inflate of the same bytes into a buffer of the known size.

#include <zlib.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/gzip.h"
#include "report_bytes.h"
#include "process/scenarios.h"

namespace tallyhaven::bench {
namespace {

// Whatever the work allocates locally is freed before the second clock reading, so both
// contestants pay for releasing their output too.
double seconds_of(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Figure gunzip_figure(int rounds) {
  const std::string plain = csv_rows(20 << 20);
  const std::string packed = gzip(plain);
  auto ours = [&] {
    return seconds_of([&] {
      auto content = gunzip(packed);
      if (!content || content->size() != plain.size()) throw std::runtime_error("gunzip failed");
    });
  };
  auto reference = [&] {
    return seconds_of([&] {
      std::unique_ptr<char[]> out(new char[plain.size()]);
      z_stream zs{};
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer, which is the
      // form gzip() produced.
      inflateInit2(&zs, 16 + MAX_WBITS);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      zs.avail_in = static_cast<uInt>(packed.size());
      zs.next_out = reinterpret_cast<Bytef*>(out.get());
      zs.avail_out = static_cast<uInt>(plain.size());
      // The buffer holds exactly plain.size() bytes, so a single Z_FINISH call can reach
      // Z_STREAM_END; any other code means the stream did not end in that space.
      const int rc = inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      if (rc != Z_STREAM_END) throw std::runtime_error("inflate failed");
    });
  };
  const Medians m = interleaved({ours, reference}, rounds);
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s gives 13.1, shown as 13
  // ms.
  auto ms = [](double s) { return std::to_string(static_cast<int>(s * 1000 + 0.5)) + " ms"; };
  return {"gunzip of a 20 MiB report vs one zlib inflate", ms(m.each[0]), ms(m.each[1]), m.each[0] / m.each[1],
          1.15, ""};
}

}  // namespace tallyhaven::bench
