#pragma once
// The service account key file as Google issues it (JSON).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/secret_text.h"

namespace tallyhaven {

struct ServiceAccount {
  std::string client_email;
  SecretText private_key{std::string()};  // PEM text; never logged, wiped when dropped
  std::optional<std::string> token_uri;
};

// Parses the key file's text. `path` is only used in the message
// "{path} is not a valid Google service account JSON key", given when the text is
// not a JSON object, lacks client_email or private_key, or has one of the
// three members with a type other than string.
std::expected<ServiceAccount, std::string> parse_service_account(std::string_view text,
                                                                 const std::string& path);

// Reads `path` (already "~"-expanded) whole as UTF-8 and parses it. A read
// failure is "cannot read Google service account key {path}: {error}",
// worded like every other unreadable file of the set-up.
std::expected<ServiceAccount, std::string> read_service_account(FileSystem& files,
                                                                 const std::string& path);

}  // namespace tallyhaven
