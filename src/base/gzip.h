#pragma once
// gzip (RFC 1952) decompression into memory, bounded so that a hostile or
// broken stream cannot exhaust memory.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tallyhaven {

// The most unpacked bytes any report may have.
inline constexpr std::size_t kUnpackedLimit = std::size_t{1} << 30;
// The error of content over the limit.
inline constexpr const char* kUnpackedOverLimit = "unpacked content is over 1 GiB";

// True when `bytes` begins with the gzip magic 0x1F 0x8B.
bool has_gzip_magic(std::string_view bytes);

// Decompresses every gzip member of `bytes`, one after the other. Content of
// more than `limit` bytes is refused with kUnpackedOverLimit before it is
// held in memory. Other errors are the decoder's description, without any
// prefix.
std::expected<std::string, std::string> gunzip(std::string_view bytes,
                                               std::size_t limit = kUnpackedLimit);

}  // namespace tallyhaven
