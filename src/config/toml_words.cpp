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
  std::size_t at = message.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t open = message.find('\'', at + marker.size());
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = message.rfind('\'');
  if (close <= open) return std::nullopt;
  return std::string(message.substr(open + 1, close - open - 1));
}

std::string found(std::string_view message) {
  auto saw = quoted_after(message, "saw ");
  return saw ? ", found " + quoted(*saw) : std::string();
}

bool has(std::string_view message, std::string_view part) { return message.find(part) != std::string_view::npos; }

// Letters in lower case, "-" as "_": the forms a key is commonly mistyped in.
std::string folded(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
    out += c;
  }
  return out;
}

std::string without_separators(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c != '_') out += c;
  }
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string toml_syntax_in_words(std::string_view message) {
  const std::string_view prefix = "Error while parsing ";
  std::string_view context;
  std::string_view rest = message;
  if (rest.starts_with(prefix)) {
    rest.remove_prefix(prefix.size());
    std::size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
      context = rest.substr(0, colon);
      rest.remove_prefix(colon + 2);
    }
  }
  if (has(rest, "could not determine value type")) {
    return "expected a value after `=`: every value here is a string in double quotes, like key = \"text\"";
  }
  if (has(rest, "cannot redefine existing table")) {
    auto name = quoted_after(rest, "table ");
    return "the table " + (name ? "[" + *name + "]" : std::string("header")) + " appears twice";
  }
  if (has(rest, "cannot redefine existing")) {
    auto name = quoted_after(rest, "existing ");
    return "the key " + (name ? "`" + *name + "`" : std::string("")) + " is set twice";
  }
  if (has(rest, "unknown escape sequence")) {
    auto escape = quoted_after(rest, "sequence ");
    return "expected a known escape after \\ in a double-quoted string" + (escape ? ", found `" + *escape + "`" : std::string()) +
           " (write \\\\ for a backslash, or put the text in single quotes)";
  }
  if (context.starts_with("string") && (has(rest, "control characters") || has(rest, "end-of-file"))) {
    return "expected the closing quote of a string before the end of its line";
  }
  if (has(rest, "end-of-file")) {
    const std::string what = context.empty() ? std::string("the text") : "the " + std::string(context);
    return "expected the end of " + what + " before the end of the file";
  }
  if (context == "table header" && has(rest, "expected ']'")) {
    return "expected `]` at the end of the table header" + found(rest);
  }
  if (context == "key-value pair" && has(rest, "expected '='")) {
    return "expected `=` between the key and its value" + found(rest);
  }
  if (has(rest, "expected a comment or whitespace")) {
    return "expected the end of the line (or a # comment) after the " +
           std::string(context == "table header" ? "table header" : "value") + found(rest);
  }
  if (has(rest, "expected keys, tables, whitespace or comments")) {
    return "expected a key, a [table] header or a # comment at the start of the line" + found(rest);
  }
  if (has(rest, "dangling comma")) return "expected a key after the last comma of the inline table";
  if (!context.empty()) return "in a " + std::string(context) + ": " + std::string(rest);
  return std::string(rest);
}

std::optional<std::string_view> closest_key(std::string_view unknown, std::span<const std::string_view> keys) {
  const std::string wanted = folded(unknown);
  for (std::string_view key : keys) {
    if (folded(key) == wanted || without_separators(folded(key)) == without_separators(wanted)) return key;
  }
  const std::size_t allowed = wanted.size() <= 4 ? 1 : 2;
  std::optional<std::string_view> best;
  std::size_t best_distance = allowed + 1;
  bool tie = false;
  for (std::string_view key : keys) {
    const std::size_t longer = std::max(wanted.size(), key.size());
    if (longer - std::min(wanted.size(), key.size()) > allowed) continue;
    const std::size_t distance = edit_distance(wanted, key);
    if (distance < best_distance) {
      best = key, best_distance = distance, tie = false;
    } else if (distance == best_distance) {
      tie = true;
    }
  }
  if (!best || tie) return std::nullopt;
  return best;
}

}  // namespace tallyhaven
