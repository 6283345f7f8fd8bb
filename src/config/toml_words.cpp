/*
 * Rewrites a TOML reader's syntax message as a sentence for the user, and picks the key a misspelt
 * one was probably meant to be. The message is first split into a context, such as "inline table",
 * and the rest of its words; a chain of substring tests then runs over both, and the first match
 * decides the sentence. Small helpers pull quoted names or characters out of the message to fill
 * those sentences in. The key search is separate and goes from exact to loose: same letters, few
 * edits, shared beginning. Nothing here keeps state between calls.
 */
#include "config/toml_words.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tallyhaven {

namespace {

// "'x'" as the reader quotes a character → "`x`", and a line feed as words.
std::string quoted(std::string_view text) {
  if (text == "\\n" || text == "\n") return "the end of the line";
  if (text == "\\r" || text == "\r") return "a carriage return";
  return "`" + std::string(text) + "`";
}

// The text between the first pair of single quotes after `marker`, if any.
std::optional<std::string> quoted_after(std::string_view message, std::string_view marker) {
  // Runs from the first quote after the marker to the last quote of the whole message, so a quoted
  // quote survives: `saw '''` gives `'`. A lone quote is found from both ends, which makes `close`
  // equal `open` and yields nothing.
  std::size_t at = message.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t open = message.find('\'', at + marker.size());
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = message.rfind('\'');
  if (close <= open) return std::nullopt;
  return std::string(message.substr(open + 1, close - open - 1));
}

// Empty when the message has no "saw '...'", so callers can append the result unconditionally.
std::string found(std::string_view message) {
  auto saw = quoted_after(message, "saw ");
  return saw ? ", found " + quoted(*saw) : std::string();
}

bool has(std::string_view message, std::string_view part) {
  return message.find(part) != std::string_view::npos;
}

// Letters in lower case, "-" as "_": the forms a key is commonly mistyped in.
std::string folded(std::string_view key) {
  // Changes ASCII only; the bytes of other UTF-8 characters pass through as they are.
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
    out += c;
  }
  return out;
}

// Expects a key that went through folded() first, since only "_" is dropped here and a "-" would
// stay.
std::string without_separators(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c != '_') out += c;
  }
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] holds the edits between the first i characters of a and the first j of b. Row and
  // column 0 are pure deletions and insertions, and the answer is in the last cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Counts two swapped neighbours as one edit: `prot` to `port` costs 1 here, but 2 as two
      // replacements, which closest_key would refuse for a four-letter word.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The reader's contexts for values of a kind no key of the configuration
// takes: a broken number, date or boolean is a string without its quotes.
bool is_value_kind(std::string_view context) {
  // Compared as a whole, not as a part, so a context like "key-value pair" does not count as
  // "value".
  static constexpr std::string_view kKinds[] = {"value",
                                                "boolean",
                                                "floating-point",
                                                "hexadecimal floating-point",
                                                "date",
                                                "time",
                                                "date-time",
                                                "date-time offset",
                                                "decimal integer",
                                                "hexadecimal integer",
                                                "octal integer",
                                                "binary integer"};
  return std::find(std::begin(kKinds), std::end(kKinds), context) != std::end(kKinds);
}

const char* const kValuesAreStrings =
    "expected a value after `=`: every value here is a string in double quotes, like key = "
    "\"text\"";

std::string with_article(std::string_view noun) {
  const bool vowel =
      !noun.empty() && std::string_view("aeiou").find(noun[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

// "cannot redefine existing {kind} ['{name}'] [as {what}]": a key or a
// table set a second time, or a dotted key or header reaching into a value.
std::string redefined(std::string_view context, std::string_view rest) {
  // The 9 is the length of "existing ". The kind then ends at the opening quote of the name or at
  // " as ", whichever comes first; if neither is there, both searches give npos and the remainder
  // is taken whole.
  std::string_view kind = rest.substr(rest.find("existing ") + 9);
  kind = kind.substr(0, std::min(kind.find(" '"), kind.find(" as ")));
  std::optional<std::string> name = quoted_after(rest, "existing ");
  while (name && !name->empty() && (name->back() == ' ' || name->back() == '\t')) name->pop_back();
  // The closing quote belongs to the searched text, so a name that merely contains "as table" is
  // not taken for one. The last case is an existing table met again while reading a header.
  const bool as_table = has(rest, "' as table") || has(rest, "' as array-of-tables") ||
                        (kind == "table" && context == "table header");
  if (has(rest, "as dotted key-value pair")) {
    return "a dotted key on this line adds to " + with_article(kind) +
           " set before, which TOML does not allow: set each key once";
  }
  if (as_table && kind == "table") return "the table [" + name.value_or("") + "] appears twice";
  // A header over a plain value: `existing string 'a' as table` becomes "the table header [a]
  // names a key already set to a string". Repeated tables have already returned above.
  if (as_table) {
    return "the table header [" + name.value_or("") + "] names a key already set to " +
           with_article(kind);
  }
  if (kind == "table" && name) return "the key `" + *name + "` is set twice (once as a table)";
  return name ? "the key `" + *name + "` is set twice" : std::string("a key is set twice");
}

bool holds_control_character(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::any_of(line.begin(), line.end(), [](char c) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
    // count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

}  // namespace

// The order of the tests matters: several look for words that a later, more general test would
// also match, so a new case has to go before any broader one that covers it.
std::string toml_syntax_in_words(std::string_view message, std::string_view line) {
  const std::string_view prefix = "Error while parsing ";
  std::string_view context;
  std::string_view rest = message;
  if (rest.starts_with(prefix)) {
    rest.remove_prefix(prefix.size());
    std::size_t colon = rest.find(": ");
    // "Error while parsing key-value pair: expected '=', saw 'x'" gives the context "key-value
    // pair" and the rest "expected '=', saw 'x'". Without a colon and blank, the context stays
    // empty and only the prefix is dropped.
    if (colon != std::string_view::npos) {
      context = rest.substr(0, colon);
      rest.remove_prefix(colon + 2);
    }
  }
  // Looks for a backslash and an n, the spelled-out form of a line feed, not for the character
  // itself.
  const bool line_break = has(rest, "saw '\\n'");
  // The "expected value" wording is tied to the key-value context, so that the same words from
  // elsewhere, such as an array, reach their own test below.
  if (has(rest, "could not determine value type") || is_value_kind(context) ||
      (context == "key-value pair" && has(rest, "expected value, saw"))) {
    return kValuesAreStrings;
  }
  if (has(rest, "cannot redefine existing")) return redefined(context, rest);
  if (has(rest, "cannot insert")) {
    auto name = quoted_after(rest, "insert ");
    return "the table " + (name ? "[" + *name + "] " : std::string()) +
           "adds to an inline table set before, which TOML does not allow";
  }
  if (has(rest, "exceeded maximum nested value depth")) {
    return "arrays and inline tables nest deeper than TOML readers allow, far more than any "
           "configuration needs";
  }
  if (has(rest, "unknown escape sequence") ||
      (has(rest, "escape sequence") && has(rest, "not supported"))) {
    auto escape = quoted_after(rest, "sequence ");
    return "expected a known escape after \\ in a double-quoted string" +
           (escape ? ", found `" + *escape + "`" : std::string()) +
           " (write \\\\ for a backslash, or put the text in single quotes)";
  }
  if (context == "unicode scalar sequence") {
    return "expected \\u and 4 hex digits, or \\U and 8, naming a Unicode character (at most "
           "U+10FFFF, no "
           "surrogate)" +
           found(rest);
  }
  // The same words can mean a real control character or a string that ran into its line break, and
  // only the source line tells which. When `line` is empty and the context is no comment, the
  // missing quote is reported.
  if (has(rest, "control characters")) {
    if (context == "comment" || holds_control_character(line)) {
      return "expected no control character but tab in a " +
             std::string(context == "comment" ? "comment" : "string") +
             " (write one in a double-quoted string "
             "as an escape, like \\u0001)";
    }
    return "expected the closing quote of a string before the end of its line";
  }
  if (has(rest, "line-ending backslashes")) {
    return "expected the end of the line after a line-ending backslash in a multi-line string";
  }
  if (has(rest, "vertical tabs")) {
    return "expected a line feed to end the line: a vertical tab or a form feed is no line break";
  }
  if (has(rest, "after '\\r'"))
    return "expected a line feed after a carriage return (lines end in LF or CR LF)";
  if (context.ends_with("string") && has(rest, "end-of-file")) {
    return "expected the closing quote of a string before the end of its line";
  }
  // Takes the end-of-file messages that the string test above left over; an empty context is
  // worded as "the text".
  if (has(rest, "end-of-file")) {
    const std::string what =
        context.empty() ? std::string("the text") : "the " + std::string(context);
    return "expected the end of " + what + " before the end of the file";
  }
  if (context == "table header" && has(rest, "expected ']'")) {
    return "expected `]` at the end of the table header" + found(rest);
  }
  if (has(rest, "tables with blank bare keys"))
    return "expected a name between the brackets of the table header";
  if (has(rest, "brackets must be contiguous"))
    return "expected `[[` and `]]` with no blank between the brackets";
  if (context == "key-value pair" && has(rest, "expected '='")) {
    return "expected `=` between the key and its value" + found(rest);
  }
  if (has(rest, "multi-line strings are prohibited in keys")) {
    return "expected a key on one line: a key cannot be a multi-line string";
  }
  if (has(rest, "expected bare key starting character")) {
    return "expected a key (letters, digits, `_` and `-`, or a name in quotes)" + found(rest);
  }
  // After a table header the sentence says so; every other context is worded as a value.
  if (has(rest, "expected a comment or whitespace")) {
    return "expected the end of the line (or a # comment) after the " +
           std::string(context == "table header" ? "table header" : "value") + found(rest);
  }
  if (has(rest, "expected keys, tables, whitespace or comments")) {
    return "expected a key, a [table] header or a # comment at the start of the line" + found(rest);
  }
  // Has to precede the inline table branch, which returns for whatever reaches it.
  if (has(rest, "dangling comma")) return "expected a key after the last comma of the inline table";
  if (context == "inline table") {
    const std::string on_one_line = line_break ? " (an inline table stays on one line)" : "";
    if (has(rest, "expected comma"))
      return "expected `,` or `}` after a value in the inline table" + found(rest) + on_one_line;
    return "expected a key or `}` in the inline table" + found(rest) + on_one_line;
  }
  if (context == "array") {
    if (has(rest, "expected comma"))
      return "expected `,` or `]` after a value in the array" + found(rest);
    return "expected a value or `]` in the array" + found(rest);
  }
  if (has(rest, "expected space or tab")) return "expected a space or a tab" + found(rest);
  // Anything else in the reader's words, without its prefix.
  if (!context.empty()) return "in " + with_article(context) + ": " + std::string(rest);
  return std::string(rest);
}

// Returns a view of one of the entries of `keys`, so the characters behind them must outlive the
// result. The first pass takes the first key equal after folding, with or without separators:
// `Key-ID` and `keyid` both find `key_id`.
std::optional<std::string_view> closest_key(std::string_view unknown,
                                            std::span<const std::string_view> keys) {
  const std::string wanted = folded(unknown);
  for (std::string_view key : keys) {
    if (folded(key) == wanted || without_separators(folded(key)) == without_separators(wanted))
      return key;
  }
  const std::size_t allowed = wanted.size() <= 4 ? 1 : 2;
  std::optional<std::string_view> best;
  // Starting one above the limit lets a key at exactly the allowed distance win, while a farther
  // one cannot.
  std::size_t best_distance = allowed + 1;
  bool tie = false;
  for (std::string_view key : keys) {
    const std::size_t longer = std::max(wanted.size(), key.size());
    // The difference in length is the least number of edits possible, so this skips the table
    // without changing the result.
    if (longer - std::min(wanted.size(), key.size()) > allowed) continue;
    const std::size_t distance = edit_distance(wanted, key);
    // A strictly closer key clears an earlier tie. A tie noted before any key was chosen is
    // harmless, as `best` is still unset.
    if (distance < best_distance) {
      best = key, best_distance = distance, tie = false;
    } else if (distance == best_distance) {
      tie = true;
    }
  }
  if (best && !tie) return best;
  // A word cut short or run on: `ping` for `ping_url`, `monitoring` for
  // `monitor`. Too short a stem would match anything.
  constexpr std::size_t kShortestStem = 4;
  // After a tie `best` still holds one of the tied keys; left in place, it would make the first
  // stem match below look like a second one.
  best.reset();
  for (std::string_view key : keys) {
    const std::string name = folded(key);
    const bool stem = std::min(name.size(), wanted.size()) >= kShortestStem &&
                      (name.starts_with(wanted) || wanted.starts_with(name));
    if (!stem) continue;
    // A second match makes the stem ambiguous: `ping` with both `ping_url` and `ping_key` gives no
    // suggestion.
    if (best) return std::nullopt;
    best = key;
  }
  return best;
}

}  // namespace tallyhaven
