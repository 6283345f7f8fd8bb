#pragma once
// Small gzip and zip files built in memory for the report-file tests.

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace tallyhaven::testing {

// One gzip member holding `content`.
inline std::string gzip_bytes(const std::string& content) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, content.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct ZipEntry {
  std::string name;      // a name ending in "/" is a folder entry
  std::string content;
  bool stored = false;   // no compression, so the content shows in the archive
  bool encrypted = false;
};

// A zip archive holding `entries` in this order.
inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_keep(target);
  for (const ZipEntry& entry : entries) {
    if (entry.name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The archive copies nothing until zip_close, so each content must stay put.
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    if (entry.stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    if (entry.encrypted) {
      EXPECT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret"), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string out;
  EXPECT_EQ(zip_source_open(target), 0);
  char buffer[4096];
  for (zip_int64_t n; (n = zip_source_read(target, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

// A gzip stream that unpacks to more than `min_bytes` zero bytes, cheaply:
// after a full flush the compressor starts afresh, so every further block
// of zeros compresses to the same bytes, which are simply repeated. The
// stream has no proper end, so only a reader that stops early succeeds in
// saying why it stopped.
inline std::string zero_gzip_bomb(std::size_t min_bytes) {
  const std::string block(1 << 20, '\0');
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto compress_block = [&] {
    std::string out(deflateBound(&zs, block.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    zs.avail_in = static_cast<uInt>(block.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  std::string stream = compress_block();  // with the gzip header
  const std::string repeated = compress_block();
  deflateEnd(&zs);
  for (std::size_t produced = 2 * block.size(); produced <= min_bytes; produced += block.size()) {
    stream += repeated;
  }
  stream += repeated;
  return stream;
}

}  // namespace tallyhaven::testing
