/*
 * Loads the collector's configuration and derives from it the paths, the server URL and the ingest
 * token. load_config reads the text, has parse_config_toml turn it into a Config and a map of key
 * lines, then lets check_config test the values; the first failure becomes one message with the
 * file's path and, where known, the line. A loaded Config still holds raw text: `~` is expanded
 * and the token trimmed only when state_file_path or resolve_ingest_token is called.
 */
#include "config/config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/secret_text.h"
#include "base/text.h"
#include "config/toml_config.h"

namespace tallyhaven {

const char* const kDefaultServerUrl = "https://ingest.tallyhaven.com";

namespace {

const char* const kNotUtf8 = "stream did not contain valid UTF-8";
// A configuration is a few dozen lines; a token file holds one token.
constexpr std::size_t kConfigFileLimit = 1024 * 1024;
constexpr std::size_t kTokenFileLimit = 64 * 1024;

// The path operator adds the separator where one is needed, and drops `base` altogether when
// `relative` is an absolute path.
std::string join(const std::string& base, std::string_view relative) {
  return (std::filesystem::path(base) / std::filesystem::path(relative)).string();
}

bool is_blank_value(const std::string& value) { return trim_blanks(value).empty(); }

std::string where(std::string_view text, std::uint32_t line) {
  if (line == 0) return "";
  // A position past the end names the last line of the text.
  auto lines = static_cast<std::uint32_t>(1 + std::count(text.begin(), text.end(), '\n'));
  return " (line " + std::to_string(std::min(line, lines)) + ")";
}

// A problem of a configuration that parsed, with the line of the key that
// shows it (0 when unknown).
struct ConfigProblem {
  std::string message;
  std::uint32_t line = 0;
};

// Keys inside a table are stored under their dotted name, such as "apple.key_id"; top-level keys
// have no prefix.
std::uint32_t line_of(const KeyLines& lines, std::string_view key) {
  auto it = lines.find(key);
  return it == lines.end() ? 0 : it->second;
}

// Of two keys that may not be set together, the one set second is the one
// to name.
std::uint32_t later_line(const KeyLines& lines, std::string_view a, std::string_view b) {
  // A key without a known line counts as 0, so the other key's line wins.
  return std::max(line_of(lines, a), line_of(lines, b));
}

// Reports the first problem in the order of the tests here, not of the file. The parser has
// already refused absent required keys, so the blank tests catch keys that are present but hold
// nothing.
std::expected<void, ConfigProblem> check_config(const Config& config, const KeyLines& lines) {
  // Presence counts, not content: an empty `token` next to a `token_file` is refused too.
  if (config.token && config.token_file) {
    return std::unexpected(ConfigProblem{"set either `token` or `token_file`, not both",
                                         later_line(lines, "token", "token_file")});
  }
  if (config.server && !config.server->starts_with("https://")) {
    return std::unexpected(ConfigProblem{"`server` must start with https://", line_of(lines, "server")});
  }
  if (config.apple) {
    const AppleConfig& a = *config.apple;
    const std::pair<const char*, const std::string*> required[] = {
        {"key_id", &a.key_id}, {"issuer_id", &a.issuer_id}, {"key_path", &a.key_path},
        {"vendor_number", &a.vendor_number}};
    for (const auto& [key, value] : required) {
      if (is_blank_value(*value)) {
        return std::unexpected(
            ConfigProblem{std::string("[apple] ") + key + " is empty", line_of(lines, std::string("apple.") + key)});
      }
    }
  }
  if (config.google) {
    const GoogleConfig& g = *config.google;
    if (is_blank_value(g.service_account) || is_blank_value(g.bucket)) {
      // When both values are blank, the line shown is that of service_account.
      const char* blank = is_blank_value(g.service_account) ? "google.service_account" : "google.bucket";
      return std::unexpected(ConfigProblem{"[google] needs service_account and bucket", line_of(lines, blank)});
    }
    if (g.token && g.token_file) {
      return std::unexpected(ConfigProblem{"[google] set either `token` or `token_file`, not both",
                                           later_line(lines, "google.token", "google.token_file")});
    }
  }
  if (config.monitor) {
    const MonitorConfig& m = *config.monitor;
    // The ping URL names the check, so it is as much a secret as the
    // ingest token is: it only travels over TLS.
    if (m.ping_url && !m.ping_url->starts_with("https://")) {
      return std::unexpected(
          ConfigProblem{"[monitor] ping_url must start with https://", line_of(lines, "monitor.ping_url")});
    }
    if (m.metrics_file && is_blank_value(*m.metrics_file)) {
      return std::unexpected(
          ConfigProblem{"[monitor] metrics_file is empty", line_of(lines, "monitor.metrics_file")});
    }
  }
  return {};
}

// Takes a code point, not a byte: in UTF-8 the controls 0x80 to 0x9F are two bytes long, and their
// second byte also occurs inside ordinary letters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// HOME comes first even where USERPROFILE is set too. With neither, paths start from the working
// directory.
std::string home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return ".";
}

std::string expand_home(const std::string& path) {
  if (path == "~") return home_dir();
  // Only the user's own home is expanded; "~other/x" stays as written.
  if (path.size() > 1 && (path.starts_with("~/") || path.starts_with("~\\"))) {
    return join(home_dir(), std::string_view(path).substr(2));
  }
  return path;
}

std::string default_config_path() { return join(home_dir(), ".config/tallyhaven/collector.toml"); }

std::string state_file_path(const Config& config) {
  if (config.state_file) return expand_home(*config.state_file);
  return join(home_dir(), ".local/share/tallyhaven/collector-state.json");
}

// The result keeps its leading `~`, which state_file_path expands when the setting is read back.
std::string state_file_for_config(const std::string& config_path) {
  const std::filesystem::path path(config_path);
  std::string name = path.stem().string();
  // collector.toml in a folder of its own would get the default's name.
  if (name.empty() || name == "collector") {
    const std::string folder = path.parent_path().filename().string();
    // A bare "collector.toml" has no parent folder and "./collector.toml" has only ".", so both
    // keep the name "collector".
    name = folder.empty() || folder == "." || folder == ".." ? name : folder + "-" + name;
  }
  // An empty path has neither a stem nor a folder and ends up here.
  if (name.empty()) name = "collector";
  return "~/.local/share/tallyhaven/" + name + "-state.json";
}

namespace {

// `text` as a TOML basic string, quotes included.
std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, pass as a
    // control character and index kHex out of range.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string state_file_setting(const std::string& config_path) {
  return "state_file = " + toml_string(state_file_for_config(config_path));
}

std::string server_url(const Config& config) {
  return without_trailing_slashes(config.server.value_or(kDefaultServerUrl));
}

std::expected<Config, std::string> load_config(FileSystem& files, const std::string& path) {
  auto text = files.read_file(path, kConfigFileLimit);
  // Turns a successful read into a failure, so that bad encoding and a failed read share the
  // message below.
  if (text && !is_valid_utf8(*text)) text = std::unexpected(kNotUtf8);
  if (!text) return std::unexpected("cannot read config " + path + ": " + text.error());

  // With several accounts, each in a file of its own, the message names
  // the one at fault.
  const std::string in = "config " + path + ": ";
  KeyLines lines;
  auto parsed = parse_config_toml(*text, &lines);
  if (!parsed) {
    return std::unexpected(in + std::string(trim_blanks(parsed.error().message)) + where(*text, parsed.error().line));
  }
  auto checked = check_config(*parsed, lines);
  if (!checked) return std::unexpected(in + checked.error().message + where(*text, checked.error().line));
  return *parsed;
}

// A given `token` wins and `token_file` is then not opened.
std::expected<std::string, std::string> resolve_ingest_token(FileSystem& files,
                                                             const std::optional<std::string>& token,
                                                             const std::optional<std::string>& token_file) {
  std::string raw;
  if (token) {
    raw = *token;
  } else if (token_file) {
    std::string path = expand_home(*token_file);
    auto text = read_secret_file(files, path, kTokenFileLimit);
    if (text && !is_valid_utf8(text->view())) text = std::unexpected(kNotUtf8);
    if (!text) return std::unexpected("cannot read token_file " + path + ": " + text.error());
    raw = std::string(text->view());
  } else {
    return std::unexpected(
        "config: no `token` or `token_file` (create one in TallyHaven \u2192 Settings \u2192 Connections)");
  }
  // Blanks around the token are dropped before the tests, so only those inside it are an error.
  std::string value(trim_blanks(raw));
  if (value.empty()) return std::unexpected("config: the ingest token is empty");
  bool spaced = false;
  // Once set, the flag stays set for the rest of the walk. Control characters count too, and get
  // the same message as whitespace.
  for_each_code_point(value, [&](char32_t c) { spaced = spaced || is_blank(c) || is_control(c); });
  if (spaced) return std::unexpected("config: the ingest token contains whitespace");
  return value;
}

}  // namespace tallyhaven
