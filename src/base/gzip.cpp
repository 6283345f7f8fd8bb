#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tallyhaven {

bool has_gzip_magic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLongestFeed = std::size_t{1} << 30;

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

// The trailer of the last member holds its length modulo 2^32: good enough
// to size the output once for the usual single-member report, never trusted
// beyond that.
std::size_t length_hint(std::string_view in) {
  if (in.size() < 18) return 0;
  const auto* tail = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  return static_cast<std::size_t>(tail[0]) | static_cast<std::size_t>(tail[1]) << 8 |
         static_cast<std::size_t>(tail[2]) << 16 | static_cast<std::size_t>(tail[3]) << 24;
}

// Room to inflate into next: what is reserved, else twice the content so far.
std::size_t next_capacity(const std::string& kept, std::size_t keep) {
  std::size_t want = kept.capacity() > kept.size() ? kept.capacity() : std::max(2 * kept.size(), kChunk);
  return std::min(want, keep);
}

}  // namespace

// Output goes straight into the kept string (no copy, and zlib needs no
// window of its own while the output stays in one buffer); past `keep` it
// goes into a scratch buffer that is overwritten. zlib reports a cut-off
// stream only as "no progress possible" without a text, so that case gets
// its own.
std::expected<Unpacked, std::string> gunzip_kept(std::string_view in, std::size_t keep, std::size_t limit) {
  Inflater inflater;
  z_stream& zs = inflater.stream;
  if (!inflater.ready) return std::unexpected(zlib_error_text(zs, Z_MEM_ERROR));
  keep = std::min(keep, limit);
  Unpacked out;
  // One byte more than the hint lets the last call also read the trailer.
  out.bytes.reserve(std::min(length_hint(in) + 1, keep));
  std::vector<char> scratch;
  std::size_t fed = 0;
  std::size_t total = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < in.size()) {
      std::size_t step = std::min(in.size() - fed, kLongestFeed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      zs.avail_in = static_cast<uInt>(step);
      fed += step;
    }
    int rc = Z_OK;
    std::size_t produced = 0;
    if (out.bytes.size() < keep) {
      const std::size_t start = out.bytes.size();
      const std::size_t room = std::min<std::size_t>(next_capacity(out.bytes, keep) - start, UINT_MAX);
      out.bytes.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        zs.next_out = reinterpret_cast<Bytef*>(data + start);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = room - zs.avail_out;
        return start + produced;
      });
    } else {
      if (scratch.empty()) scratch.resize(kChunk);
      zs.next_out = reinterpret_cast<Bytef*>(scratch.data());
      zs.avail_out = static_cast<uInt>(scratch.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      produced = scratch.size() - zs.avail_out;
    }
    if (produced > limit - total) return std::unexpected(kUnpackedOverLimit);
    total += produced;
    bool input_left = zs.avail_in > 0 || fed < in.size();
    if (rc == Z_STREAM_END) {
      if (!input_left) break;
      if (inflateReset(&zs) != Z_OK) return std::unexpected(zlib_error_text(zs, Z_STREAM_ERROR));
      continue;
    }
    if (rc == Z_BUF_ERROR && !input_left) {
      return std::unexpected("unexpected end of compressed data");
    }
    if (rc == Z_NEED_DICT) return std::unexpected("needs a preset dictionary");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(zlib_error_text(zs, rc));
  }
  if (total > out.bytes.size()) out.whole_size = total;
  return out;
}

std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t limit) {
  auto first = gunzip_kept(bytes, kWholeInOnePass, limit);
  if (!first) return std::unexpected(first.error());
  if (!first->whole_size) return std::move(first->bytes);
  // Longer than one pass keeps, and within the limit: keep it all.
  const std::size_t whole = *first->whole_size;
  first->bytes = std::string();
  auto again = gunzip_kept(bytes, whole, limit);
  if (!again) return std::unexpected(again.error());
  return std::move(again->bytes);
}

}  // namespace tallyhaven
