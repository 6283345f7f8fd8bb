#pragma once
// UTF-8 text helpers shared by every subsystem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyhaven {

// True for the 25 code points with the Unicode White_Space property.
bool is_blank(char32_t c);

// `text` without blanks (White_Space code points) at both ends. Invalid
// UTF-8 bytes are never blanks, so they stop the trimming.
std::string_view trim_blanks(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// `text` made safe for a terminal: valid UTF-8 (as to_valid_utf8), and every
// control character but the line feed and the tab written out visibly
// ("\x1B" for C0 controls and DEL, "\u009B" for C1 controls), so that text
// from outside can neither move the cursor nor change the terminal.
std::string printable_text(std::string_view text);

// As printable_text, and on one line of its own: a line feed is written out
// ("\x0A", as printable_text already writes a carriage return "\x0D") and a
// tab becomes a blank, so that outside text cannot forge another line.
std::string printable_line(std::string_view text);

// The first `count` code points of `text` (read as UTF-8 with invalid
// sequences replaced by U+FFFD); the whole text when it is shorter.
std::string first_chars(std::string_view text, std::size_t count);

// How many terminal columns `text` takes (wide characters two, combining
// marks none); invalid sequences count as U+FFFD.
std::size_t display_columns(std::string_view text);
// The longest start of `text` that fits in `columns` terminal columns.
std::string fit_to_columns(std::string_view text, std::size_t columns);

// "3,121": the number with a comma between groups of three digits.
std::string grouped_number(std::uint64_t number);

// Simple Unicode lower-case mapping, code point by code point. Invalid
// sequences become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// ASCII letters upper-cased; every other byte unchanged.
std::string to_upper_ascii(std::string_view text);
// ASCII letters lower-cased; every other byte unchanged.
std::string to_lower_ascii(std::string_view text);

// Comparisons that fold ASCII letters only; every other byte must match.
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);

// `url` with every trailing "/" removed.
std::string without_trailing_slashes(std::string url);

// Calls `fn(code_point)` for each code point of valid UTF-8 text; invalid
// sequences are passed as U+FFFD, one for each byte that does not begin a
// valid sequence.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn fn);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// Decodes one code point at `pos`; returns its length in bytes, or 0 when
// the bytes there are not valid UTF-8 (then *out is untouched).
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t* out);

template <typename Fn>
void for_each_code_point(std::string_view text, Fn fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, pos, &c);
    if (len == 0) {
      fn(char32_t{0xFFFD});
      pos += 1;
    } else {
      fn(c);
      pos += len;
    }
  }
}

}  // namespace tallyhaven
