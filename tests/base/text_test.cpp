/*
 * Checks the text helpers where bytes, code points and visible characters part ways: trimming,
 * UTF-8 repair, cutting, letter case, escaping for a terminal, and digit grouping. Each test calls
 * plain functions on literal input and shares no state with the others.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tallyhaven {
namespace {

TEST(Blanks, TrimRemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  token\n", "token"},
      {"\t\v\f\r token \u0085", "token"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      // U+200B ZERO WIDTH SPACE and U+FEFF are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.input), c.trimmed) << c.input;
}

TEST(Blanks, InvalidBytesAtTheEndsAreKept) {
  EXPECT_EQ(trim_blanks(" \xff "), "\xff");
  // A stray continuation byte is not a blank, so trimming stops at it and the space behind it
  // stays.
  EXPECT_EQ(trim_blanks("\x80 x"), "\x80 x");
}

TEST(Utf8, InvalidSequencesAreDetectedAndReplaced) {
  EXPECT_TRUE(is_valid_utf8("plain é ✓ 😀"));
  // This byte opens a two-byte sequence whose second byte never comes.
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong "/"
  // The replacement takes three bytes, so the text grows from 3 bytes to 5.
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\ufffdz");
  EXPECT_EQ(to_valid_utf8("ok"), "ok");
}

TEST(Utf8, FirstCharsCountsCodePointsNotBytes) {
  // Each é is two bytes, so a cut by bytes would return only one of them.
  EXPECT_EQ(first_chars("éééé", 2), "éé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("😀x", 1), "😀");
}

TEST(Case, LowerCasingIsUnicodeUpperCasingAsciiOnly) {
  // İ becomes a plain i, without the combining dot that full Unicode lower-casing adds.
  EXPECT_EQ(to_lower_unicode("NO SALES ÄÖ İOS"), "no sales äö ios");
  EXPECT_EQ(to_lower_unicode("Σ"), "σ");
  EXPECT_EQ(to_upper_ascii("us-é"), "US-é");
}

TEST(PrintableText, ControlCharactersAreShownNotObeyed) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \u00e9 text\n\tend", "plain \u00e9 text\n\tend"},
      {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
      {"cr\rbell\a del\x7f", "cr\\x0Dbell\\x07 del\\x7F"},
      {"csi \xc2\x9b and nel \xc2\x85", "csi \\u009B and nel \\u0085"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"bad \xff utf-8", "bad \xef\xbf\xbd utf-8"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(printable_text(raw), shown) << raw;
}

// A server's text shown inside one line can neither end that line nor
// return to its start and overwrite it.
TEST(PrintableLine, LineBreaksAreWrittenOutSoNoLineCanBeForged) {
  // A tab becomes one space, and CR and LF are each written out on their own.
  const std::pair<std::string, std::string> cases[] = {
      {"boom\nerror: forged", "boom\\x0Aerror: forged"},
      {"ok\r\nwarning: forged", "ok\\x0D\\x0Awarning: forged"},
      {"tab\there", "tab here"},
      {"\x1b]0;title\a", "\\x1B]0;title\\x07"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(printable_line(raw), shown) << raw;
}

TEST(GroupedNumber, PutsACommaBetweenGroupsOfThree) {
  EXPECT_EQ(grouped_number(0), "0");
  EXPECT_EQ(grouped_number(999), "999");
  EXPECT_EQ(grouped_number(3121), "3,121");
  // Six digits fill two groups exactly, so no comma may come first.
  EXPECT_EQ(grouped_number(100000), "100,000");
  EXPECT_EQ(grouped_number(1234567), "1,234,567");
  // The largest 64-bit unsigned value.
  EXPECT_EQ(grouped_number(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace tallyhaven
