#include "google/service_account.h"

#include "base/files.h"
#include "base/json_text.h"
#include "base/text.h"

namespace tallyhaven {
namespace {

// A member that is present must be a string; a missing one is none.
bool take_string(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::expected<ServiceAccount, std::string> parse_service_account(std::string_view text,
                                                                 const std::string& path) {
  const std::string not_a_key = "google: " + path + " is not a service account JSON key";
  Json value = parse_json_or_null(text);
  if (!value.is_object()) return std::unexpected(not_a_key);
  std::optional<std::string> email, key, token_uri;
  if (!take_string(value, "client_email", email) || !take_string(value, "private_key", key) ||
      !take_string(value, "token_uri", token_uri) || !email || !key) {
    return std::unexpected(not_a_key);
  }
  return ServiceAccount{std::move(*email), std::move(*key), std::move(token_uri)};
}

std::expected<ServiceAccount, std::string> read_service_account(const std::string& path) {
  auto text = read_whole_file(path);
  std::string error;
  if (!text) {
    error = text.error();
  } else if (!is_valid_utf8(*text)) {
    error = "invalid UTF-8";
  } else {
    return parse_service_account(*text, path);
  }
  return std::unexpected("google: can't read the service account key " + path + ": " + error);
}

}  // namespace tallyhaven
