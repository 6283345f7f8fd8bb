#pragma once
// The TOML configuration file, its checks, the ingest token and the home
// directory.

#include <expected>
#include <optional>
#include <string>

#include "base/file_system.h"

namespace tallyhaven {

struct AppleConfig {
  std::string key_id;
  std::string issuer_id;
  std::string key_path;
  std::string vendor_number;
  std::optional<std::string> api_base;
};

struct GoogleConfig {
  std::string service_account;
  std::string bucket;
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  std::optional<std::string> api_base;
  std::optional<std::string> token_url;
};

// The user's own monitoring: a Healthchecks-style ping URL and a
// node_exporter textfile.
struct MonitorConfig {
  std::optional<std::string> ping_url;
  std::optional<std::string> metrics_file;
};

// Values are kept exactly as written; callers trim where they use them.
struct Config {
  std::optional<std::string> server;
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  std::optional<std::string> state_file;
  std::optional<AppleConfig> apple;
  std::optional<GoogleConfig> google;
  std::optional<MonitorConfig> monitor;
};

extern const char* const kDefaultServerUrl;

std::expected<Config, std::string> load_config(FileSystem& files, const std::string& path);
std::string default_config_path();
std::string state_file_path(const Config& config);
// The state file that a configuration other than the default one is given
// by `init`, named after it: "~/.local/share/tallyhaven/{name}-state.json",
// {name} being the file's name without its extension (other.toml → other),
// and for a "collector.toml" outside the default folder, its folder's name
// in front ("acme-collector").
std::string state_file_for_config(const std::string& config_path);
// The configuration line that names that file: `state_file = "…"`, the
// path written as a TOML string, without a line feed.
std::string state_file_setting(const std::string& config_path);
std::string server_url(const Config& config);
std::expected<std::string, std::string> resolve_ingest_token(
    FileSystem& files, const std::optional<std::string>& token,
    const std::optional<std::string>& token_file);
std::string home_dir();
std::string expand_home(const std::string& path);

}  // namespace tallyhaven
