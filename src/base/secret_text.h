#pragma once
// Text that holds a secret (a private key, a token): wiped from memory when
// it goes, in a way the optimiser cannot drop.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"

namespace tallyhaven {

class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }

 private:
  void wipe();
  std::string text_;
};

// The secrets of one run (the tokens it sends, the ingest token it was
// given), so that no line it writes, records or pings shows one, even when
// a service echoes it back: scrub() replaces each by "[redacted]".
class RunSecrets {
 public:
  // Shorter texts are not taken: they would blank out ordinary words, and
  // no token is that short.
  static constexpr std::size_t kShortestSecret = 8;

  void add(std::string_view secret);
  // The credential of an Authorization header value ("Bearer {token}"):
  // the text after the scheme, and the whole value.
  void add_authorization(std::string_view value);
  std::string scrub(std::string_view text) const;

 private:
  std::vector<SecretText> secrets_;  // longest first, so none is left half shown
};

// Reads a key or token file through `files` (a regular file of at most
// `cap` bytes) straight into a SecretText.
std::expected<SecretText, std::string> read_secret_file(FileSystem& files, const std::string& path,
                                                        std::size_t cap);

}  // namespace tallyhaven
