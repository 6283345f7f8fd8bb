// `init`: a first configuration that loads as it is, written where the
// other commands look for it, so that a new user's first command is not an
// error about a missing file. It is for the owner's eyes alone from the
// start, because the user is about to put the ingest token into it.

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "config/config.h"
#include "main/runners.h"

namespace tallyhaven {

namespace {

// Every line is a comment (but a state_file of its own, below), so the file
// loads before anything is filled in and `check` names what is still
// missing.
const char* const kStarterConfig =
    "# tallyhaven-collect configuration, written by `tallyhaven-collect init`.\n"
    "# Every value is a string. Paths may start with \"~/\" (your home folder);\n"
    "# write them absolute or with \"~/\": a relative path is taken from the folder\n"
    "# the program runs in, which is another one under cron, systemd or launchd.\n"
    "# Unknown keys are rejected, so a typo is reported instead of ignored.\n"
    "# Then run `tallyhaven-collect check`.\n"
    "\n"
    "# 1. The ingest token: create one in TallyHaven \u2192 Settings \u2192 Connections and\n"
    "#    put it here (this file is readable by you alone), or into a file of its\n"
    "#    own named by token_file. Set one of the two, not both.\n"
    "# token = \"paste the token here\"\n"
    "# token_file = \"~/.config/tallyhaven/ingest-token\"\n"
    "\n"
    "# Base URL of the TallyHaven ingest service (the default is shown).\n"
    "# server = \"https://ingest.tallyhaven.com\"\n"
    "\n"
    "@STATE_FILE@"
    "\n"
    "# 2. One store section or both; remove the \"# \" in front of its lines.\n"
    "\n"
    "# App Store Connect (apple sync, apple finance): create an API key with the\n"
    "# Sales or Finance role under Users and Access \u2192 Integrations \u2192 App Store\n"
    "# Connect API and download its .p8 file. The vendor number is shown under\n"
    "# Payments and Financial Reports.\n"
    "# [apple]\n"
    "# key_id = \"ABCDE12345\"\n"
    "# issuer_id = \"00000000-0000-0000-0000-000000000000\"\n"
    "# key_path = \"~/.config/tallyhaven/AuthKey_ABCDE12345.p8\"\n"
    "# vendor_number = \"80000000\"\n"
    "\n"
    "# Google Play (google sync): a service account's JSON key, with read access\n"
    "# to the Play Console report bucket (Play Console \u2192 Download reports \u2192\n"
    "# Cloud Storage URI).\n"
    "# [google]\n"
    "# service_account = \"~/.config/tallyhaven/play-service-account.json\"\n"
    "# bucket = \"gs://pubsite_prod_rev_01234567890123456789\"\n"
    "\n"
    "# 3. Optional: your own monitoring. A Healthchecks-style ping URL that each run\n"
    "#    starts and ends, and a node_exporter textfile for the run's figures (its\n"
    "#    folder must exist).\n"
    "# [monitor]\n"
    "# ping_url = \"https://hc-ping.com/your-check-uuid\"\n"
    "# metrics_file = \"~/.local/state/node-exporter/tallyhaven.prom\"\n";

const char* const kDefaultStateFile =
    "# Where the collector remembers what it already sent (the default is shown).\n"
    "# state_file = \"~/.local/share/tallyhaven/collector-state.json\"\n";

// A configuration of its own (a second account) gets a state file of its
// own: sharing the default one would make its first sync check 10 days
// instead of 365 and count its files as the other account's.
std::string state_file_lines(const InitRequest& request) {
  if (!request.config_given || request.config_path == default_config_path()) return kDefaultStateFile;
  return "# Where the collector remembers what it already sent: a file of this\n"
         "# configuration's own, so that it shares nothing with another account.\n" +
         state_file_setting(request.config_path) + "\n";
}

std::string command_prefix(const InitRequest& request) {
  std::string prefix = "tallyhaven-collect ";
  if (request.config_given) prefix += "--config " + printable_line(request.config_path) + " ";
  return prefix;
}

}  // namespace

std::string starter_config(const InitRequest& request) {
  std::string text = kStarterConfig;
  const std::string marker = "@STATE_FILE@";
  text.replace(text.find(marker), marker.size(), state_file_lines(request));
  return text;
}

std::string starter_config() { return starter_config(InitRequest{default_config_path(), false}); }

RunOutcome run_init(const Env& env, const InitRequest& request) {
  const std::string& path = request.config_path;
  const std::string shown = printable_line(path);
  const std::string exists =
      shown + " exists already: init never writes over a config (edit it, or move it away first)";
  if (env.files->file_info(path)) return RunOutcome::rejected(exists);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    auto made = env.files->make_private_folders(folder.string());
    if (!made) return RunOutcome::rejected("cannot create " + printable_line(folder.string()) + ": " + made.error());
  }
  // CreatePrivate refuses an existing file or link, so a file that appeared
  // since the look above is not written over either.
  auto written =
      write_file(*env.files, path, starter_config(request), Durability::OnDisk, WriteMode::CreatePrivate);
  if (!written && written.error().code() == EEXIST) return RunOutcome::rejected(exists);
  if (!written) return RunOutcome::rejected("cannot write " + shown + ": " + written.error());
  const std::string run = command_prefix(request);
  env.console->out("wrote " + shown + " (readable by you alone)\n"
                   "next:\n"
                   "  1. put your ingest token into it: token = \"\u2026\" (TallyHaven \u2192 Settings \u2192 Connections)\n"
                   "  2. fill in one store section, [apple] or [google], and remove the \"# \" before its lines\n"
                   "  3. run `" + run + "check`\n");
  return RunOutcome::success();
}

}  // namespace tallyhaven
