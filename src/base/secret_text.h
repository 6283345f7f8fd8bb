#pragma once
// Text that holds a secret (a private key, a token): wiped from memory when
// it goes, in a way the optimiser cannot drop.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

// Reads a key or token file through `files` (a regular file of at most
// `cap` bytes) straight into a SecretText.
std::expected<SecretText, std::string> read_secret_file(FileSystem& files, const std::string& path,
                                                        std::size_t cap);

}  // namespace tallyhaven
