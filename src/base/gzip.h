#pragma once
// gzip (RFC 1952) decompression into memory, bounded so that a hostile or
// broken stream cannot exhaust memory.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

// The most unpacked bytes any report may have.
inline constexpr std::size_t kUnpackedLimit = std::size_t{1} << 30;
// The error of content over the limit.
inline constexpr const char* kUnpackedOverLimit = "unpacked content is over 1 GiB";
// Content up to this length is unpacked whole in one pass; longer content is
// measured first and kept in a second pass, so that a bomb never costs more
// memory than this.
inline constexpr std::size_t kWholeInOnePass = std::size_t{64} << 20;

// The first bytes of unpacked content and the whole content's length.
struct Unpacked {
  std::string bytes;                     // all of it, or its first `keep` bytes
  std::optional<std::size_t> whole_size; // set only when `bytes` is cut short
};

// True when `bytes` begins with the gzip magic 0x1F 0x8B.
bool has_gzip_magic(std::string_view bytes);

// Decompresses every gzip member of `bytes`, one after the other, in one
// pass: the first `keep` bytes of the content are kept, the rest is only
// counted. Content of more than `limit` bytes is refused with
// kUnpackedOverLimit. Other errors are the decoder's description, without
// any prefix.
std::expected<Unpacked, std::string> gunzip_kept(std::string_view bytes, std::size_t keep,
                                                 std::size_t limit = kUnpackedLimit);

// The whole content of every member. Content of more than `limit` bytes is
// refused with kUnpackedOverLimit before it is held in memory (past
// kWholeInOnePass). Other errors as gunzip_kept.
std::expected<std::string, std::string> gunzip(std::string_view bytes,
                                               std::size_t limit = kUnpackedLimit);

}  // namespace tallyhaven
