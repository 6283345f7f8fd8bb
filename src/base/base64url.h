#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

// base64url (RFC 4648 section 5) without padding.
std::string base64url_encode(std::string_view bytes);

// Standard base64 with padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);

// Decodes base64url or standard base64, with or without padding; none on
// any character outside the alphabets.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tallyhaven
