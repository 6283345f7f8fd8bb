#pragma once
// Reading the command line: the global options, help and version, and the
// checked request of each command.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/console.h"

namespace tallyhaven {

struct Invocation {
  std::optional<std::string> config_path;  // the last --config; none without one
  bool dry_run = false;
  Verbosity verbosity = Verbosity::Normal;  // --quiet or --verbose
  bool json = false;                        // --json: one JSON object on standard output
  std::vector<std::string> args;            // every other argument, in order
};

// Takes --config, --dry-run, --quiet (-q), --verbose (-v) and --json out of
// `args` wherever they stand. Errors: "--config needs a file", "--quiet and
// --verbose exclude each other".
std::expected<Invocation, std::string> pre_scan(std::vector<std::string> args);

// True when `args` is empty or any element is "--help", "-h" or "help".
bool wants_help(const std::vector<std::string>& args);
// True when the first element is "version" or "--version".
bool wants_version(const std::vector<std::string>& args);

// The value of the first "--{name} VALUE" or else the first "--{name}=VALUE",
// removed from `args`; none when absent. Error: "--{name} needs a value" when
// "--{name}" is the last element.
std::expected<std::optional<std::string>, std::string> take_option(std::vector<std::string>& args,
                                                                   std::string_view name);

struct AppleSyncRequest {
  std::optional<int> days;  // 1..1100
  bool operator==(const AppleSyncRequest&) const = default;
};
struct AppleFinanceRequest {
  std::string month;   // passes is_year_month
  std::string region;  // upper case, passes is_region_code
  bool operator==(const AppleFinanceRequest&) const = default;
};
struct PushRequest {
  std::string file;
  std::string kind;
  std::string period;
  std::optional<std::string> filename;
  bool operator==(const PushRequest&) const = default;
};
struct WatchRequest {
  std::string folder;
  std::optional<std::uint64_t> every_minutes;
  bool operator==(const WatchRequest&) const = default;
};
struct GoogleSyncRequest {
  bool operator==(const GoogleSyncRequest&) const = default;
};

// `check`: tries every configured part; sends nothing to TallyHaven.
struct CheckRequest {
  bool operator==(const CheckRequest&) const = default;
};
// `status`: what the state file remembers.
struct StatusRequest {
  bool operator==(const StatusRequest&) const = default;
};

// `init`: writes a starter configuration; runs before any is loaded.
struct InitRequest {
  std::string config_path;    // where to write it
  bool config_given = false;  // named by --config rather than the default
  bool operator==(const InitRequest&) const = default;
};

// True when the command word is "init", the one command that needs no
// configuration because it writes one.
bool wants_init(const std::vector<std::string>& args);
// The request of `init` from its pre-scanned arguments ("init" first). The
// error is the rejection message.
std::expected<InitRequest, std::string> parse_init(const Invocation& invocation, const std::string& default_path);

// True for a path that starts with a "~" that no shell expanded: "~",
// "~/..." or "~\\...".
bool has_unexpanded_home(std::string_view path);
// The warning line for a --config path with such a "~" (`--config=~/x`
// reaches the program as written); none for any other.
std::optional<std::string> unexpanded_home_warning(const Invocation& invocation);

// The rejection of a command word that is no command: "unknown command
// `{word}`" with the command it most likely misspells, or "(see --help)";
// for a word that misspells a global option, "unknown option `{word}`"
// with that option.
std::string unknown_command(const std::string& word);
// The same for the word after "apple".
std::string unknown_apple_command(const std::string& word);

using CommandRequest = std::variant<AppleSyncRequest, AppleFinanceRequest, PushRequest, WatchRequest,
                                    GoogleSyncRequest, CheckRequest, StatusRequest>;

// Takes the command word(s) from the front of `args` (the pre-scanned
// arguments, not empty) and checks the command's own arguments. The error is
// the rejection message.
std::expected<CommandRequest, std::string> parse_command(std::vector<std::string> args);

}  // namespace tallyhaven
