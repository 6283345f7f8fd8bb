/*
 * Checks the base64 encoders and decoder in both directions, and the SHA-256 and hex helpers
 * against fixed results.
 */
#include <gtest/gtest.h>

#include "base/base64url.h"
#include "base/digest.h"

namespace tallyhaven {
namespace {

TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
  struct Case {
    std::string bytes, url, standard;
  };
  // The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ: - and _ against + and /.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64_decode(c.standard), c.bytes);
    EXPECT_EQ(base64_decode(c.url), c.bytes);
  }
  // One character carries 6 bits, too few for a byte.
  EXPECT_EQ(base64_decode("Z"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_raw("abc").size(), 32u);
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10", 3)), "00ff10");
}

}  // namespace
}  // namespace tallyhaven
