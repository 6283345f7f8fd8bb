/*
 * Decodes, trims, measures, folds and escapes text as UTF-8 or as plain ASCII bytes. The
 * code-point functions rest on decode_utf8_at, which reports bad bytes as length 0;
 * for_each_code_point passes these on as U+FFFD, so the strings rebuilt through it are valid
 * UTF-8. trim_blanks and is_valid_utf8 call the decoder themselves, since bad bytes must stop
 * them. No function keeps state between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <utf8proc.h>

namespace tallyhaven {

bool is_blank(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// `pos` must not pass the end of `text`: the remaining length would turn negative, which utf8proc
// takes to mean text ended by a NUL.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t* out) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return 0;
  *out = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string_view trim_blanks(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, begin, &c);
    if (len == 0 || !is_blank(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, start, &c);
    // The decoded length must reach exactly to `end`. In "a \x80" the step back lands on the
    // blank, whose length 1 is not the 2 bytes up to `end`, so the stray byte stops the trimming.
    if (len != end - start || !is_blank(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, pos, &c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  // Names and keys are nearly always plain ASCII or valid already.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii || is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for_each_code_point(text, [&](char32_t c) {
    // The walk cannot be ended from inside the callback, so code points past `count` are counted
    // and dropped.
    if (taken < count) append_utf8(out, c);
    ++taken;
  });
  return out;
}

namespace {

// Columns a terminal gives the code point: 0 for combining marks, 2 for
// wide East Asian characters, 1 for the rest.
std::size_t columns_of(char32_t c) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  // A negative width cast to size_t would become a huge number.
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

}  // namespace

std::size_t display_columns(std::string_view text) {
  std::size_t columns = 0;
  for_each_code_point(text, [&](char32_t c) { columns += columns_of(c); });
  return columns;
}

std::string fit_to_columns(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  bool full = false;
  for_each_code_point(text, [&](char32_t c) {
    if (full) return;
    const std::size_t width = columns_of(c);
    // One character too wide ends the text for good: for 2 columns, "a", a wide character and "b"
    // give just "a", where going on would let "b" slip in. Marks of width 0 still join a text that
    // already fills its columns.
    if (used + width > columns) {
      full = true;
      return;
    }
    used += width;
    append_utf8(out, c);
  });
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::string printable_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
    // DEL (0x7F) fails every test here and, being below 0x80, takes the two-digit form: 7 and F
    // give "\x7F". What is left for the last branch is 0x80 to 0x9F.
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F) || c > 0x9F) {
      append_utf8(out, c);
    } else if (c < 0x80) {
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
  });
  return out;
}

std::string printable_line(std::string_view text) {
  const std::string shown = printable_text(text);
  std::string line;
  line.reserve(shown.size());
  // Going byte by byte is enough: in valid UTF-8 the bytes of a line feed or tab never occur
  // inside a longer character.
  for (char c : shown) {
    if (c == '\n') {
      line += "\\x0A";
    } else {
      line += c == '\t' ? ' ' : c;
    }
  }
  return line;
}

namespace {
// Ranges instead of tolower, so the locale plays no part and bytes from 0x80 up stay as they are.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = lower_ascii(ch);
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around for a suffix longer than
  // `text`.
  return text.size() >= suffix.size() && equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string grouped_number(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A comma goes in where a multiple of three digits remains: in 3121 before the second digit,
    // with three to go. `at > 0` keeps 121 from starting with one.
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

}  // namespace tallyhaven
