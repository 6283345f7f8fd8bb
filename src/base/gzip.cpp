#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tallyhaven {

bool has_gzip_magic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

namespace {

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  // zlib leaves no message when the input simply ran out.
  if (code == Z_BUF_ERROR || code == Z_OK) return "unexpected end of compressed data";
  if (code == Z_MEM_ERROR) return "out of memory";
  return "zlib error " + std::to_string(code);
}

}  // namespace

std::expected<std::string, std::string> gunzip(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected("out of memory");
  std::string out;
  char chunk[1 << 16];
  std::size_t consumed = 0;
  int code = Z_OK;
  for (;;) {
    std::size_t avail = std::min<std::size_t>(bytes.size() - consumed, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
    stream.avail_in = static_cast<uInt>(avail);
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    code = inflate(&stream, Z_NO_FLUSH);
    consumed += avail - stream.avail_in;
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (code == Z_STREAM_END) {
      if (consumed == bytes.size()) break;
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    bool stuck = code == Z_BUF_ERROR || (code == Z_OK && consumed == bytes.size() &&
                                         stream.avail_out != 0);
    if (code != Z_OK || stuck) {
      std::string text = zlib_text(stream, code);
      inflateEnd(&stream);
      return std::unexpected(text);
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace tallyhaven
