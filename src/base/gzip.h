#pragma once
// gzip (RFC 1952) decompression into memory.

#include <expected>
#include <string>
#include <string_view>

namespace tallyhaven {

// True when `bytes` begins with the gzip magic 0x1F 0x8B.
bool has_gzip_magic(std::string_view bytes);

// Decompresses every gzip member of `bytes`, one after the other. The error
// is the decoder's description, without any prefix.
std::expected<std::string, std::string> gunzip(std::string_view bytes);

}  // namespace tallyhaven
