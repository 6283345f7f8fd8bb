#include "config/toml_config.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <toml++/toml.h>

#include "config/toml_words.h"

namespace tallyhaven {
namespace {

struct Problem {
  toml::source_position at;
  std::string message;
  bool missing = false;  // a required key, placed at its table's header
  bool unknown = false;  // a key the table does not have
};

// Problems are gathered over the whole document because toml++ iterates
// tables in key order; sorting by position then names the first one in the file.
using Problems = std::vector<Problem>;
using Fields = std::map<std::string, std::string, std::less<>>;

constexpr std::array<std::string_view, 7> kTopKeys = {"server",     "token", "token_file", "state_file",
                                                      "apple",      "google", "monitor"};
constexpr std::array<std::string_view, 5> kAppleKeys = {"key_id", "issuer_id", "key_path",
                                                        "vendor_number", "api_base"};
constexpr std::array<std::string_view, 6> kGoogleKeys = {"service_account", "bucket",   "token",
                                                         "token_file",      "api_base", "token_url"};

constexpr std::array<std::string_view, 2> kMonitorKeys = {"ping_url", "metrics_file"};

// toml++ builds, walks and destroys its tree by recursion, one call per
// level, and only bounds the nesting of arrays and inline tables: a dotted
// key adds a level per part without any limit. A real configuration nests
// three or four levels.
constexpr std::size_t kMaxNesting = 512;

// Each level of the tree starts at one of these bytes: a table header or an
// array ("["), an inline table ("{"), a dotted-key part ("."). A text with
// at most this many of them, counted anywhere (strings and comments too),
// cannot nest much deeper than that, whatever a scan makes of its quotes;
// toml++ handles such depths. No configuration comes near this count.
constexpr std::size_t kMaxLevelBytes = 4096;

bool opens_level(char c) { return c == '.' || c == '[' || c == '{'; }

// The line of the first byte past kMaxLevelBytes that can open a level, 0
// when there are not that many.
std::uint32_t line_past_level_bytes(std::string_view text) {
  std::size_t seen = 0;
  std::uint32_t line = 1;
  for (const char c : text) {
    if (c == '\n') ++line;
    else if (opens_level(c) && ++seen > kMaxLevelBytes) return line;
  }
  return 0;
}

// How many quotes at the front of `rest` close a multi-line string there:
// the delimiter may follow one or two quotes of content, so a run of up to
// five ends it.
std::size_t closing_quotes(std::string_view rest, char quote) {
  std::size_t n = 0;
  while (n < rest.size() && n < 5 && rest[n] == quote) ++n;
  return n;
}

// The first line on which the path from the root through table headers,
// dotted-key parts, arrays and inline tables grows deeper than kMaxNesting,
// or 0 when it never does. Strings and comments are skipped, so a URL or a
// comment may hold any number of dots; the count errs on the deep side for
// text that is not valid TOML, which toml++ refuses anyway.
std::uint32_t line_nesting_too_deep(std::string_view text) {
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  enum class At { LineStart, Header, Key, Value };
  struct Open {
    char bracket;               // '[' or '{'
    std::size_t key_parts = 0;  // of the key being read or valued inside a '{'
  };
  std::vector<Open> open;
  In in = In::Code;
  At at = At::LineStart;
  std::size_t header_parts = 0, top_key_parts = 0, depth = 0;
  std::uint32_t line = 1;
  auto deeper = [&](std::size_t& parts) {
    ++parts;
    return ++depth > kMaxNesting;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    if (in == In::Code) {
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      if (at == At::LineStart && open.empty() && !blank && c != '#') {
        if (c == '[') {
          at = At::Header;
          depth = header_parts = 0;
          if (deeper(header_parts)) return line;
          if (rest.starts_with("[[")) ++i;
          continue;
        }
        at = At::Key;
        if (deeper(top_key_parts)) return line;
      }
      if (c == '#') {
        in = In::Comment;
      } else if (rest.starts_with("\"\"\"")) {
        in = In::MultiBasic, i += 2;
      } else if (rest.starts_with("'''")) {
        in = In::MultiLiteral, i += 2;
      } else if (c == '"') {
        in = In::Basic;
      } else if (c == '\'') {
        in = In::Literal;
      } else if (c == '.' && at == At::Header) {
        if (deeper(header_parts)) return line;
      } else if (c == '.' && at == At::Key) {
        if (deeper(open.empty() ? top_key_parts : open.back().key_parts)) return line;
      } else if (c == ']' && at == At::Header) {
        at = At::Value;  // what may follow on the line nests nothing
      } else if (c == '=' && at == At::Key) {
        at = At::Value;
      } else if (c == '[' || c == '{') {
        std::size_t level = 0;
        if (deeper(level)) return line;
        open.push_back({c});
        if (c == '{') {
          at = At::Key;
          if (deeper(open.back().key_parts)) return line;
        }
      } else if ((c == ']' || c == '}') && !open.empty()) {
        depth -= 1 + open.back().key_parts;
        open.pop_back();
        at = At::Value;
      } else if (c == ',' && !open.empty() && open.back().bracket == '{') {
        depth -= open.back().key_parts;
        open.back().key_parts = 0;
        at = At::Key;
        if (deeper(open.back().key_parts)) return line;
      }
    } else if (in == In::Comment) {
      if (c == '\n') in = In::Code;
    } else if (in == In::Basic) {
      if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
      else if (c == '"' || c == '\n') in = In::Code;
    } else if (in == In::Literal) {
      if (c == '\'' || c == '\n') in = In::Code;
    } else if (in == In::MultiBasic) {
      if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
      else if (rest.starts_with("\"\"\"")) in = In::Code, i += closing_quotes(rest, '"') - 1;
    } else if (rest.starts_with("'''")) {
      in = In::Code, i += closing_quotes(rest, '\'') - 1;
    }
    if (c == '\n') {
      ++line;
      if (open.empty() && in == In::Code) {
        depth -= top_key_parts;
        top_key_parts = 0;
        at = At::LineStart;
      }
    }
  }
  return 0;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A key close to one of the table's is named as the misspelling it most
// likely is; any other gets the whole list of the table's keys.
template <std::size_t N>
std::string unknown_field(std::string_view key, const std::array<std::string_view, N>& keys,
                          std::string_view prefix, bool is_table) {
  if (auto meant = closest_key(key, keys)) {
    const std::string table =
        prefix.empty() ? std::string() : " in [" + std::string(prefix.substr(0, prefix.size() - 1)) + "]";
    if (is_table) {
      // A [monitoring] header: named as the table the user wrote.
      return "unknown table [" + std::string(prefix) + std::string(key) + "] (did you mean [" +
             std::string(prefix) + std::string(*meant) + "]?)";
    }
    return "unknown key `" + std::string(key) + "`" + table + " (did you mean `" + std::string(*meant) + "`?)";
  }
  std::string message = "unknown field `" + std::string(key) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(keys[i]) + "`";
  }
  return message;
}

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
  }
}

std::string invalid_type(std::string_view key, const toml::node& node, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
         type_name(node);
}

// Reads the string-valued keys of `table`, leaving out `nested` (the keys that hold tables).
template <std::size_t N>
Fields read_strings(const toml::table& table, const std::array<std::string_view, N>& keys,
                    std::string_view prefix, Problems& problems, KeyLines& lines,
                    std::initializer_list<std::string_view> nested = {}) {
  Fields fields;
  for (auto&& [key, node] : table) {
    std::string_view name = key.str();
    if (contains(keys, name)) lines[std::string(prefix) + std::string(name)] = key.source().begin.line;
    if (!contains(keys, name)) {
      problems.push_back({key.source().begin, unknown_field(name, keys, prefix, node.is_table()), false, true});
    } else if (std::find(nested.begin(), nested.end(), name) != nested.end()) {
      continue;
    } else if (!node.is_string()) {
      problems.push_back({node.source().begin, invalid_type(std::string(prefix) + std::string(name), node,
                                                            "a string")});
    } else if (node.as_string()->get().find('\0') != std::string::npos) {
      // Paths are handed to the system as C strings, which end at a NUL:
      // the file opened would be another one than the value names.
      problems.push_back({node.source().begin, "`" + std::string(prefix) + std::string(name) +
                                                   "` holds a NUL character"});
    } else {
      fields.emplace(std::string(name), node.as_string()->get());
    }
  }
  return fields;
}

// A table with a key it does not have is reported for that key: when it is
// a misspelt required one, "missing" would send the user looking elsewhere.
// `from` is where this table's problems begin.
void require(const toml::table& table, std::string_view name_view, const Fields& fields,
             std::initializer_list<std::string_view> required, Problems& problems, std::size_t from) {
  const std::string name(name_view);
  for (std::size_t i = from; i < problems.size(); ++i) {
    if (problems[i].unknown) return;
  }
  for (std::string_view key : required) {
    // A key present with the wrong type was reported already.
    if (!fields.contains(key) && !table.contains(key)) {
      problems.push_back({table.source().begin, "missing key `" + std::string(key) + "` in [" + name + "]", true});
    }
  }
}

std::optional<std::string> take(Fields& fields, std::string_view key) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return std::move(it->second);
}

const toml::table* sub_table(const toml::table& top, std::string_view key, Problems& problems) {
  const toml::node* node = top.get(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table()) {
    problems.push_back({node->source().begin, invalid_type(key, *node, "a table")});
    return nullptr;
  }
  return node->as_table();
}

std::optional<AppleConfig> read_apple(const toml::table& top, Problems& problems, KeyLines& lines) {
  const toml::table* table = sub_table(top, "apple", problems);
  if (table == nullptr) return std::nullopt;
  const std::size_t from = problems.size();
  lines["apple"] = table->source().begin.line;
  Fields fields = read_strings(*table, kAppleKeys, "apple.", problems, lines);
  require(*table, "apple", fields, {"key_id", "issuer_id", "key_path", "vendor_number"}, problems, from);
  AppleConfig apple;
  apple.key_id = take(fields, "key_id").value_or("");
  apple.issuer_id = take(fields, "issuer_id").value_or("");
  apple.key_path = take(fields, "key_path").value_or("");
  apple.vendor_number = take(fields, "vendor_number").value_or("");
  apple.api_base = take(fields, "api_base");
  return apple;
}

std::optional<GoogleConfig> read_google(const toml::table& top, Problems& problems, KeyLines& lines) {
  const toml::table* table = sub_table(top, "google", problems);
  if (table == nullptr) return std::nullopt;
  const std::size_t from = problems.size();
  lines["google"] = table->source().begin.line;
  Fields fields = read_strings(*table, kGoogleKeys, "google.", problems, lines);
  require(*table, "google", fields, {"service_account", "bucket"}, problems, from);
  GoogleConfig google;
  google.service_account = take(fields, "service_account").value_or("");
  google.bucket = take(fields, "bucket").value_or("");
  google.token = take(fields, "token");
  google.token_file = take(fields, "token_file");
  google.api_base = take(fields, "api_base");
  google.token_url = take(fields, "token_url");
  return google;
}

std::optional<MonitorConfig> read_monitor(const toml::table& top, Problems& problems, KeyLines& lines) {
  const toml::table* table = sub_table(top, "monitor", problems);
  if (table == nullptr) return std::nullopt;
  lines["monitor"] = table->source().begin.line;
  Fields fields = read_strings(*table, kMonitorKeys, "monitor.", problems, lines);
  MonitorConfig monitor;
  monitor.ping_url = take(fields, "ping_url");
  monitor.metrics_file = take(fields, "metrics_file");
  return monitor;
}

std::expected<Config, TomlProblem> read_document(const toml::table& top, KeyLines& lines) {
  Problems problems;
  Fields fields = read_strings(top, kTopKeys, "", problems, lines, {"apple", "google", "monitor"});
  Config config;
  config.server = take(fields, "server");
  config.token = take(fields, "token");
  config.token_file = take(fields, "token_file");
  config.state_file = take(fields, "state_file");
  config.apple = read_apple(top, problems, lines);
  config.google = read_google(top, problems, lines);
  config.monitor = read_monitor(top, problems, lines);
  if (problems.empty()) return config;

  // Unknown positions (line 0) sort last. A missing key is only known at the
  // end of its table, so on its header's line the problems written there come first.
  auto key = [](const Problem& p) {
    return std::tuple{p.at.line == 0 ? UINT32_MAX : p.at.line, p.missing, p.at.column};
  };
  auto first = std::min_element(problems.begin(), problems.end(),
                                [&](const Problem& a, const Problem& b) { return key(a) < key(b); });
  return std::unexpected(TomlProblem{first->message, first->at.line});
}

// Line `number` (1-based) of `text`, empty when there is no such line.
std::string_view line_text(std::string_view text, std::uint32_t number) {
  for (std::uint32_t line = 1; line < number; ++line) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::expected<Config, TomlProblem> parse_config_toml(std::string_view text, KeyLines* lines) {
  KeyLines ignored;
  KeyLines& found = lines != nullptr ? *lines : ignored;
  if (std::uint32_t line = line_nesting_too_deep(text)) {
    return std::unexpected(TomlProblem{"keys, arrays and inline tables nest more than " +
                                           std::to_string(kMaxNesting) +
                                           " levels deep, far more than any configuration needs",
                                       line});
  }
  // The exact scan above names the line; this count is what no slip of its
  // lexing can get past.
  if (std::uint32_t line = line_past_level_bytes(text)) {
    return std::unexpected(TomlProblem{"more than " + std::to_string(kMaxLevelBytes) +
                                           " of the characters `.`, `[` and `{`, which could nest keys, arrays "
                                           "and inline tables deeper than is safe to read; no configuration "
                                           "needs that many",
                                       line});
  }
  try {
    toml::table top = toml::parse(text);
    return read_document(top, found);
  } catch (const toml::parse_error& error) {
    const std::uint32_t line = error.source().begin.line;
    return std::unexpected(TomlProblem{toml_syntax_in_words(error.description(), line_text(text, line)), line});
  } catch (const std::exception& error) {
    return std::unexpected(TomlProblem{error.what(), 0});
  }
}

}  // namespace tallyhaven
