/*
 * Reads a service account key file into a ServiceAccount and keeps copies of the private key from
 * lingering in memory. read_service_account loads the file and checks its encoding, then passes
 * the text to parse_service_account, which copies out the three members and clears the parsed
 * document. An error names the path but never quotes the file's contents.
 */
#include "google/service_account.h"

#include "base/json_text.h"
#include "base/text.h"

#include <openssl/crypto.h>

namespace tallyhaven {
namespace {

constexpr std::size_t kKeyFileLimit = 1024 * 1024;

// The parsed document holds its own copy of the key text; it is wiped
// before the document goes.
void wipe_strings(Json& value) {
  // Clears the whole capacity, not just the current length, and descends through arrays and
  // objects to nested strings.
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  } else if (value.is_structured()) {
    for (Json& element : value) wipe_strings(element);
  }
}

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
  const std::string not_a_key = path + " is not a valid Google service account JSON key";
  Json value = parse_json_or_null(text);
  std::optional<std::string> email, key, token_uri;
  bool usable = value.is_object() && take_string(value, "client_email", email) &&
                take_string(value, "private_key", key) && take_string(value, "token_uri", token_uri) &&
                email && key;
  // Comes before the check so that accepted and refused files are both cleared; the optionals hold
  // copies and stay intact.
  wipe_strings(value);
  if (!usable) {
    // A refused file can still have yielded a key, for instance when token_uri is a number; the
    // temporary takes it over and wipes it.
    if (key) SecretText(std::move(*key));
    return std::unexpected(not_a_key);
  }
  return ServiceAccount{std::move(*email), SecretText(std::move(*key)), std::move(token_uri)};
}

std::expected<ServiceAccount, std::string> read_service_account(FileSystem& files,
                                                                 const std::string& path) {
  auto text = read_secret_file(files, path, kKeyFileLimit);
  std::string error;
  if (!text) {
    error = text.error();
  } else if (!is_valid_utf8(text->view())) {
    error = "not UTF-8 text";
  } else {
    return parse_service_account(text->view(), path);
  }
  return std::unexpected("cannot read Google service account key " + path + ": " + error);
}

}  // namespace tallyhaven
