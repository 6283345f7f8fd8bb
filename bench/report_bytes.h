#pragma once
// The report data that the unpacking benchmarks share: CSV rows like a
// store's daily report, and their gzip form.

#include <zlib.h>

#include <cstddef>
#include <string>

namespace tallyhaven::bench {

inline std::string csv_rows(std::size_t bytes) {
  std::string text = "date,app,country,units,revenue\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "2024-05-01,com.example.app" + std::to_string(i % 97) + ",DE," +
            std::to_string(i % 13) + ",4.99\n";
  }
  return text;
}

inline std::string gzip(const std::string& plain) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, plain.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace tallyhaven::bench
