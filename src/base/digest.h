#pragma once
#include <string>
#include <string_view>

namespace tallyhaven {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The raw 32-byte SHA-256 of `bytes`.
std::string sha256_raw(std::string_view bytes);

// Lower-case hexadecimal form of arbitrary bytes.
std::string hex_lower(std::string_view bytes);

}  // namespace tallyhaven
