#include "base/secret_text.h"

#include <openssl/crypto.h>

namespace tallyhaven {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  // The whole capacity: a shorter text may have left older bytes behind it.
  if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

std::expected<SecretText, std::string> read_secret_file(FileSystem& files, const std::string& path,
                                                        std::size_t cap) {
  auto text = files.read_file(path, cap);
  if (!text) return std::unexpected(text.error());
  return SecretText(std::move(*text));
}

}  // namespace tallyhaven
