#include "config/toml_config.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <toml++/toml.h>

namespace tallyhaven {
namespace {

struct Problem {
  toml::source_position at;
  std::string message;
  bool missing = false;  // a required key, placed at its table's header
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

constexpr std::size_t kMaxKeyDots = 1024;

// The most "." of one line outside strings and comments, which bounds how
// deep a key on that line nests (a key never spans lines): a server URL or
// a comment may hold any number of dots.
std::size_t most_key_dots_on_a_line(std::string_view text) {
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Code;
  std::size_t dots = 0, most = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    switch (in) {
      case In::Code:
        if (c == '#') in = In::Comment;
        else if (rest.starts_with("\"\"\"")) in = In::MultiBasic, i += 2;
        else if (rest.starts_with("'''")) in = In::MultiLiteral, i += 2;
        else if (c == '"') in = In::Basic;
        else if (c == '\'') in = In::Literal;
        else if (c == '.') most = std::max(most, ++dots);
        break;
      case In::Comment:
        if (c == '\n') in = In::Code;
        break;
      case In::Basic:
        if (c == '\\') ++i;
        else if (c == '"' || c == '\n') in = In::Code;
        break;
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Code;
        break;
      case In::MultiBasic:
        if (c == '\\') ++i;
        else if (rest.starts_with("\"\"\"")) in = In::Code, i += 2;
        break;
      case In::MultiLiteral:
        if (rest.starts_with("'''")) in = In::Code, i += 2;
        break;
    }
    if (c == '\n') dots = 0;
  }
  return most;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

template <std::size_t N>
std::string unknown_field(std::string_view key, const std::array<std::string_view, N>& keys) {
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
                    std::string_view prefix, Problems& problems,
                    std::initializer_list<std::string_view> nested = {}) {
  Fields fields;
  for (auto&& [key, node] : table) {
    std::string_view name = key.str();
    if (!contains(keys, name)) {
      problems.push_back({key.source().begin, unknown_field(name, keys)});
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

void require(const toml::table& table, const Fields& fields, std::initializer_list<std::string_view> required,
             Problems& problems) {
  for (std::string_view key : required) {
    // A key present with the wrong type was reported already.
    if (!fields.contains(key) && !table.contains(key)) {
      problems.push_back({table.source().begin, "missing field `" + std::string(key) + "`", true});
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

std::optional<AppleConfig> read_apple(const toml::table& top, Problems& problems) {
  const toml::table* table = sub_table(top, "apple", problems);
  if (table == nullptr) return std::nullopt;
  Fields fields = read_strings(*table, kAppleKeys, "apple.", problems);
  require(*table, fields, {"key_id", "issuer_id", "key_path", "vendor_number"}, problems);
  AppleConfig apple;
  apple.key_id = take(fields, "key_id").value_or("");
  apple.issuer_id = take(fields, "issuer_id").value_or("");
  apple.key_path = take(fields, "key_path").value_or("");
  apple.vendor_number = take(fields, "vendor_number").value_or("");
  apple.api_base = take(fields, "api_base");
  return apple;
}

std::optional<GoogleConfig> read_google(const toml::table& top, Problems& problems) {
  const toml::table* table = sub_table(top, "google", problems);
  if (table == nullptr) return std::nullopt;
  Fields fields = read_strings(*table, kGoogleKeys, "google.", problems);
  require(*table, fields, {"service_account", "bucket"}, problems);
  GoogleConfig google;
  google.service_account = take(fields, "service_account").value_or("");
  google.bucket = take(fields, "bucket").value_or("");
  google.token = take(fields, "token");
  google.token_file = take(fields, "token_file");
  google.api_base = take(fields, "api_base");
  google.token_url = take(fields, "token_url");
  return google;
}

std::optional<MonitorConfig> read_monitor(const toml::table& top, Problems& problems) {
  const toml::table* table = sub_table(top, "monitor", problems);
  if (table == nullptr) return std::nullopt;
  Fields fields = read_strings(*table, kMonitorKeys, "monitor.", problems);
  MonitorConfig monitor;
  monitor.ping_url = take(fields, "ping_url");
  monitor.metrics_file = take(fields, "metrics_file");
  return monitor;
}

std::expected<Config, TomlProblem> read_document(const toml::table& top) {
  Problems problems;
  Fields fields = read_strings(top, kTopKeys, "", problems, {"apple", "google", "monitor"});
  Config config;
  config.server = take(fields, "server");
  config.token = take(fields, "token");
  config.token_file = take(fields, "token_file");
  config.state_file = take(fields, "state_file");
  config.apple = read_apple(top, problems);
  config.google = read_google(top, problems);
  config.monitor = read_monitor(top, problems);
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

}  // namespace

std::expected<Config, TomlProblem> parse_config_toml(std::string_view text) {
  // toml++ recurses once per table level and overflows the stack on keys with
  // tens of thousands of dots. Every level beyond the bracket nesting toml++
  // already limits needs a "." in the key, and a real key holds one or two.
  if (most_key_dots_on_a_line(text) > kMaxKeyDots) {
    return std::unexpected(TomlProblem{"a key nests more than " + std::to_string(kMaxKeyDots) +
                                           " levels, far more than any configuration needs",
                                       0});
  }
  try {
    toml::table top = toml::parse(text);
    return read_document(top);
  } catch (const toml::parse_error& error) {
    return std::unexpected(TomlProblem{std::string(error.description()), error.source().begin.line});
  } catch (const std::exception& error) {
    return std::unexpected(TomlProblem{error.what(), 0});
  }
}

}  // namespace tallyhaven
