#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tallyhaven {

bool has_gzip_magic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

namespace {

constexpr std::size_t kChunk = 64 * 1024;

using ChunkSink = std::function<void(const char*, std::size_t)>;

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

std::string zlib_error_text(const z_stream& stream, int rc) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(rc);
}

// Inflates every member of `in`, handing out the content chunk by chunk;
// returns the content's length. zlib reports a cut-off stream only as "no
// progress possible" without a text, so that case gets its own.
std::expected<std::size_t, std::string> inflate_gzip(std::string_view in, std::size_t limit,
                                                     const ChunkSink& sink) {
  Inflater inflater;
  z_stream& zs = inflater.stream;
  if (!inflater.ready) return std::unexpected(zlib_error_text(zs, Z_MEM_ERROR));
  std::size_t fed = 0;
  std::size_t total = 0;
  std::vector<char> out(kChunk);
  for (;;) {
    if (zs.avail_in == 0 && fed < in.size()) {
      std::size_t step = std::min<std::size_t>(in.size() - fed, std::size_t{1} << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      zs.avail_in = static_cast<uInt>(step);
      fed += step;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = out.size() - zs.avail_out;
    if (produced > limit - total) return std::unexpected(kUnpackedOverLimit);
    total += produced;
    if (produced > 0) sink(out.data(), produced);
    bool input_left = zs.avail_in > 0 || fed < in.size();
    if (rc == Z_STREAM_END) {
      if (!input_left) return total;
      if (inflateReset(&zs) != Z_OK) return std::unexpected(zlib_error_text(zs, Z_STREAM_ERROR));
      continue;
    }
    if (rc == Z_BUF_ERROR && !input_left) {
      return std::unexpected("unexpected end of compressed data");
    }
    if (rc == Z_NEED_DICT) return std::unexpected("needs a preset dictionary");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(zlib_error_text(zs, rc));
  }
}

}  // namespace

// Measures first and keeps the content second, so that refusing an oversized
// stream never costs the memory it would have filled.
std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t limit) {
  auto size = inflate_gzip(bytes, limit, [](const char*, std::size_t) {});
  if (!size) return std::unexpected(size.error());
  std::string content;
  content.reserve(*size);
  auto again =
      inflate_gzip(bytes, limit, [&](const char* p, std::size_t n) { content.append(p, n); });
  if (!again) return std::unexpected(again.error());
  return content;
}

}  // namespace tallyhaven
