/*
 * Wipes secrets from the strings that held them and replaces known ones in outgoing text.
 * RunSecrets keeps its secrets distinct and longest first as they are added, and scrub works
 * through them in that order. Only secrets added before a scrub are found by it.
 */
#include "base/secret_text.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tallyhaven {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Done before the move, which may free or reuse the old buffer without clearing it.
    wipe();
    text_ = std::move(other.text_);
    // A short string can leave its characters in the moved-from object's inline buffer.
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  // The whole capacity: a shorter text may have left older bytes behind it.
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

void RunSecrets::add(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  for (const SecretText& known : secrets_) {
    if (known.view() == secret) return;
  }
  secrets_.emplace_back(std::string(secret));
  // Were "abcdefgh" replaced before "abcdefghij", the "ij" would stay visible.
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const SecretText& a, const SecretText& b) { return a.view().size() > b.view().size(); });
}

void RunSecrets::add_authorization(std::string_view value) {
  add(value);
  if (std::size_t space = value.find(' '); space != std::string_view::npos) {
    std::string_view credential = value.substr(space + 1);
    while (credential.starts_with(' ')) credential.remove_prefix(1);
    add(credential);
  }
}

std::string RunSecrets::scrub(std::string_view text) const {
  constexpr std::string_view kRedacted = "[redacted]";
  std::string out(text);
  for (const SecretText& secret : secrets_) {
    const std::string_view s = secret.view();
    // Going on behind the marker keeps this secret from being sought inside it.
    for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + kRedacted.size())) {
      out.replace(at, s.size(), kRedacted);
    }
  }
  return out;
}

std::expected<SecretText, std::string> read_secret_file(FileSystem& files, const std::string& path,
                                                        std::size_t cap) {
  auto text = files.read_file(path, cap);
  if (!text) return std::unexpected(text.error());
  return SecretText(std::move(*text));
}

}  // namespace tallyhaven
