// `check`: every configured part tried once, the way a sync would use it,
// so that a wrong key, role, bucket or token shows today and not in
// tomorrow's log. Nothing is stored at TallyHaven (its one request there is
// a GET) and the state file is left alone; the token itself is never shown,
// only where it comes from. A line is "ok" only for what was tried.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "apple/client.h"
#include "apple/sales_sync.h"
#include "apple/token.h"
#include "base/file_system.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "google/client.h"
#include "google/installs.h"
#include "google/play_apps.h"
#include "google/storage_sync.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/ping.h"
#include "monitor/run_monitor.h"
#include "transport/http.h"
#include "collect/phase.h"

namespace tallyhaven {

namespace {

const char* const kDash = " \u2014 ";
const char* const kAppleKeys = "App Store Connect \u2192 Users and Access \u2192 Integrations";

class CheckReport {
 public:
  CheckReport(Console& console, RunMonitor* monitor) : console_(console), monitor_(monitor) {}

  void ok(const std::string& what) {
    ++passed_;
    note("ok", what, "");
    console_.out("  ok   " + what + "\n");
  }
  // `next` says what to do about it; empty when `what` says it already.
  void fail(const std::string& what, const std::string& next) {
    ++failed_;
    note("fail", what, next);
    console_.problem("  FAIL " + what + (next.empty() ? std::string() : kDash + next) + "\n");
  }
  void skip(const std::string& what) {
    note("skip", what, "");
    console_.out("  --   " + what + "\n");
  }
  // Neither ok nor failed: what a check could not find out.
  void unverified(const std::string& what) {
    ++unverified_;
    note("unverified", what, "");
    console_.out("  --   " + what + "\n");
  }

  RunOutcome end() {
    const std::string open =
        unverified_ == 0 ? std::string() : " (" + std::to_string(unverified_) + " not verified)";
    const std::string line = failed_ == 0 ? "check: all " + std::to_string(passed_) + " passed" + open + "\n"
                                          : "check: " + std::to_string(failed_) + " of " +
                                                std::to_string(passed_ + failed_) + " failed" + open + "\n";
    note_result(monitor_,
                Json{{"checks", checks_}, {"failed", failed_}, {"passed", passed_}, {"unverified", unverified_}},
                0, line);
    if (failed_ == 0) {
      console_.out(line);
      return RunOutcome::success();
    }
    console_.problem(line);
    return RunOutcome::failed();
  }

 private:
  void note(const char* result, const std::string& what, const std::string& next) {
    checks_.push_back(Json{{"next", next.empty() ? Json(nullptr) : Json(next)}, {"result", result}, {"what", what}});
  }

  Console& console_;
  RunMonitor* monitor_;
  int passed_ = 0;
  int failed_ = 0;
  int unverified_ = 0;
  Json checks_ = Json::array();
};

// Where a token pair takes the token from, never the token itself.
std::string token_source(const TokenPair& tokens, const std::string& section) {
  if (tokens.token) return section + "token";
  if (tokens.token_file) return section + "token_file " + printable_line(expand_home(*tokens.token_file));
  return section + "nothing";
}

// Every request of the ingest protocol is a POST that stores what it
// carries, so none can test a token without storing something. A GET is
// safe by the rules of HTTP: one GET of the heartbeat path with the token
// shows that the name resolves and that TLS with the server's certificate
// works, and a 401 to it is the service refusing the token. Any other
// answer leaves the token open, since a service may turn an unknown method
// away before it looks at the token.
constexpr const char* kProbePath = "/api/ingest/v1/heartbeat";
constexpr std::size_t kProbeAnswerLimit = 4 * 1024 * 1024;

HttpResult probe_ingest(HttpAgent& agent, const std::string& server, const std::optional<std::string>& token) {
  HttpRequest request;
  request.method = "GET";
  request.url = server + kProbePath;
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  request.body_limit = kProbeAnswerLimit;
  return perform(agent, request);
}

void report_token(CheckReport& report, const std::expected<std::string, std::string>& token,
                  const TokenPair& tokens, const std::optional<HttpResult>& probe, const std::string& label,
                  const std::string& section) {
  const std::string what = label + " from " + token_source(tokens, section);
  if (!token) {
    // The missing-token message already says where to get one.
    const bool missing = !tokens.token && !tokens.token_file;
    report.fail(label + ": " + printable_line(token.error()),
                missing ? "" : "put the token from TallyHaven \u2192 Settings \u2192 Connections there");
  } else if (!probe) {
    report.unverified(what + ": read; not verified (a dry run contacts no server)");
  } else if (!*probe) {
    report.unverified(what + ": read; not verified (the server did not answer)");
  } else if ((*probe)->status == 401) {
    report.fail(what + ": TallyHaven refuses it (HTTP 401)",
                "create a new collector token in TallyHaven \u2192 Settings \u2192 Connections and put it in "
                "the config");
  } else {
    report.unverified(what + ": read and not refused, but not verified: the service tells a good token only "
                      "by storing an upload (HTTP " + std::to_string((*probe)->status) + " to GET " + kProbePath + ")");
  }
}

void check_ingest(const Env& env, const RunContext& run, CheckReport& report) {
  const Config& config = run.config;
  const std::string server = server_url(config);
  const std::string shown = printable_line(server);
  const TokenPair top = top_level_tokens(config);
  auto top_token = resolve_ingest_token(*env.files, top.token, top.token_file);
  const bool google_pair = config.google && (config.google->token || config.google->token_file);

  std::optional<HttpResult> top_probe;
  std::unique_ptr<HttpAgent> agent;
  if (run.dry_run) {
    report.unverified("ingest server " + shown + ": not contacted in a dry run");
  } else {
    agent = env.agents(Service::Ingest);
    top_probe = probe_ingest(*agent, server, top_token ? std::optional(*top_token) : std::nullopt);
    if (*top_probe) {
      report.ok("ingest server " + shown + ": the name resolves and TLS with its certificate works (HTTP " +
                std::to_string((*top_probe)->status) + ")");
    } else {
      report.fail("ingest server " + shown + ": " + printable_line(top_probe->error().text),
                  "check `server` in the config and the network: the name must resolve and the server's "
                  "certificate must be valid");
    }
  }
  report_token(report, top_token, top, top_probe, "ingest token", "");
  if (!google_pair) return;

  const TokenPair google = google_sync_tokens(config);
  auto google_token = resolve_ingest_token(*env.files, google.token, google.token_file);
  std::optional<HttpResult> google_probe;
  if (agent && google_token) {
    google_probe = *top_probe ? probe_ingest(*agent, server, *google_token) : *top_probe;
  } else if (agent) {
    google_probe = top_probe;
  }
  report_token(report, google_token, google, google_probe, "google sync ingest token", "[google] ");
}

std::string sales_failure_hint(long status) {
  if (status == 0) return "no answer from App Store Connect: check the network (and api_base in [apple])";
  if (status == 401) {
    return std::string("the key was revoked, or key_id / issuer_id in [apple] are not its own (") +
           kAppleKeys + ")";
  }
  if (status == 403) {
    return std::string("the key lacks the Sales role: give it Sales or Finance (") + kAppleKeys + ")";
  }
  if (status == 429) {
    return "the key's request limit is used up for now (every tool that uses the key counts): try again "
           "in an hour";
  }
  if (status >= 500) {
    return "App Store Connect failed on this vendor: check vendor_number in [apple] (App Store Connect "
           "\u2192 Payments and Financial Reports shows it)";
  }
  return "check key_id, issuer_id and vendor_number in [apple]";
}

void check_sales_report(AppleClient& client, const std::string& day, CheckReport& report) {
  const std::string what = "App Store Connect sales report for " + day + ": ";
  SalesReportOutcome outcome = fetch_sales_report(client, day);
  using Kind = SalesReportOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Report:
      report.ok(what + "a report of " + std::to_string(outcome.data.size()) + " bytes");
      return;
    case Kind::NoSales:
      report.ok(what + "no sales that day");
      return;
    case Kind::NotAvailable:
      report.ok(what + "not published yet");
      return;
    case Kind::Gone:
      report.ok(what + "past Apple's 365-day retention");
      return;
    case Kind::FetchFailed: {
      // The text names the day again; the line already does.
      std::string text = outcome.data;
      const std::string echo = "salesReports " + day + ": ";
      if (text.starts_with(echo)) text.erase(0, echo.size());
      report.fail(what + printable_line(text), sales_failure_hint(outcome.status));
      return;
    }
  }
}

void check_apple(const Env& env, const RunContext& run, CheckReport& report) {
  if (!run.config.apple) {
    report.skip("[apple] not set up: `apple sync` needs key_id, issuer_id, key_path and vendor_number");
    return;
  }
  const AppleConfig& config = *run.config.apple;
  std::expected<AppleClient, std::string> client = open_apple_client(env, config);
  if (!client) {
    report.fail("App Store Connect key: " + printable_line(client.error()),
                std::string("check key_path in [apple]: the .p8 file from ") + kAppleKeys);
    return;
  }
  const std::string key_path = printable_line(expand_home(config.key_path));
  if (!make_api_token(*client)) {
    report.fail("App Store Connect key " + key_path + ": cannot sign with it",
                std::string("download a new key (") + kAppleKeys + ")");
    return;
  }
  report.ok("App Store Connect key " + key_path + " (key_id " + printable_line(client->key_id) +
            ") reads and signs");

  const std::chrono::sys_days today{env.clock.local_date()};
  const std::string yesterday = day_text(std::chrono::year_month_day{today - std::chrono::days{1}});
  check_sales_report(*client, yesterday, report);
  const RateLimit& quota = client->quota.seen();
  if (quota.hour_limit && quota.hour_left) {
    report.ok("App Store Connect: " + grouped_number(*quota.hour_left) + " of " +
              grouped_number(*quota.hour_limit) + " requests left this hour");
  }
}

void check_play(GoogleClient& client, const Phase& probe, CheckReport& report,
                const std::vector<BucketObject>& installs) {
  std::set<std::string> packages;
  for (const BucketObject& object : installs) {
    if (auto name = parse_installs_name(last_segment(object.name))) packages.insert(name->package);
  }
  if (packages.empty()) {
    report.skip("Play Developer API: no installs report in the bucket names an app yet");
    return;
  }
  const std::string& package = *packages.begin();
  std::expected<PlayApp, std::string> app = play_app_info(client, package);
  if (app) {
    report.ok("Play Developer API answers for " + printable_line(package));
    return;
  }
  report.fail("Play Developer API for " + printable_line(package) + ": " + printable_line(app.error()),
              probe.last_was_no_answer()
                  ? "no answer from Google: check the network"
                  : "enable the Google Play Android Developer API in the service account's Google Cloud "
                    "project, and give the account access to the app in Play Console \u2192 Users and "
                    "permissions (app names and versions are optional: `google sync` works without them)");
}

void check_google(const Env& env, const RunContext& run, CheckReport& report) {
  if (!run.config.google) {
    report.skip("[google] not set up: `google sync` needs service_account and bucket");
    return;
  }
  const GoogleConfig& config = *run.config.google;
  std::expected<GoogleClient, std::string> client = open_google_client(env, config);
  if (!client) {
    // The key is read first, so a bucket message means the key was fine.
    if (!normalize_bucket(config.bucket)) {
      report.fail("bucket: " + printable_line(client.error()), "");
    } else {
      report.fail("Google service account key: " + printable_line(client.error()),
                  "check service_account in [google]: the JSON key file of the service account");
    }
    return;
  }
  report.ok("Google service account key " + printable_line(expand_home(config.service_account)) + " (" +
            printable_line(client->client_email) + ")");
  // Tells whether a failed request got no answer at all.
  Phase probe(env.clock);
  PhaseScope watched(probe, {&client->phase});

  std::expected<std::string, std::string> token = bearer_token(*client);
  if (!token) {
    report.fail("Google sign-in: " + printable_line(token.error()),
                probe.last_was_no_answer()
                    ? "no answer from Google: check the network"
                    : "the key may have been deleted or the account disabled: create a new JSON key "
                      "(Google Cloud console \u2192 IAM & Admin \u2192 Service accounts)");
    return;
  }
  report.ok("Google sign-in as " + printable_line(client->client_email));

  const std::string bucket = "bucket gs://" + client->bucket;
  std::expected<std::vector<BucketObject>, std::string> installs = list_objects(*client, "stats/installs/");
  if (!installs) {
    report.fail(bucket + ": " + printable_line(installs.error()),
                probe.last_was_no_answer() ? "no answer from Google Cloud Storage: check the network"
                                               : "");
    return;
  }
  report.ok(bucket + " lists (" + std::to_string(installs->size()) + " file(s) under stats/installs/)");
  check_play(*client, probe, report, *installs);
}

// `path` as one word of a shell command line.
std::string shell_word(const std::string& path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  });
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool readable_by_others(const Env& env, const std::string& path) {
  std::optional<FileInfo> info = env.files->file_info(path);
  return info && (info->permissions & 0077) != 0;
}

// A token or key in a file that others can read is one others can use, as
// ssh says of its keys: one warning per such file, with the command that
// mends it.
void warn_about_readable_secrets(const Env& env, const RunContext& run) {
  const Config& config = run.config;
  const bool holds_token = config.token || (config.google && config.google->token);
  if (holds_token && !run.config_path.empty() && readable_by_others(env, run.config_path)) {
    const std::string path = printable_line(run.config_path);
    env.console->err("warning: " + path + " holds `token` and is readable by group or others: run `chmod 600 " +
                     printable_line(shell_word(run.config_path)) + "`\n");
  }
  std::vector<std::pair<std::string, std::string>> files;  // what, expanded path
  if (config.token_file) files.push_back({"the token_file", expand_home(*config.token_file)});
  if (config.google && config.google->token_file) {
    files.push_back({"the token_file in [google]", expand_home(*config.google->token_file)});
  }
  if (config.apple) files.push_back({"the App Store Connect key", expand_home(config.apple->key_path)});
  if (config.google) {
    files.push_back({"the Google service account key", expand_home(config.google->service_account)});
  }
  std::set<std::string> warned;
  for (const auto& [what, path] : files) {
    if (trim_blanks(path).empty() || warned.contains(path) || !readable_by_others(env, path)) continue;
    warned.insert(path);
    env.console->err("warning: " + what + " " + printable_line(path) +
                     " is readable by group or others: run `chmod 600 " + printable_line(shell_word(path)) +
                     "`\n");
  }
}

// A second account's configuration that names no state file shares the
// first one's: its sales days and pushed files would count as the other's.
void warn_about_shared_state(const Env& env, const RunContext& run) {
  if (run.config.state_file || run.config_path.empty()) return;
  const std::string fallback = default_config_path();
  if (run.config_path == fallback) return;
  const std::optional<std::string> here = env.files->canonical_path(run.config_path);
  if (here && here == env.files->canonical_path(fallback)) return;
  env.console->err("warning: " + printable_line(run.config_path) +
                   " sets no `state_file`, so it shares the default state file " +
                   printable_line(state_file_path(run.config)) +
                   " with every configuration that sets none: add `" +
                   printable_line(state_file_setting(run.config_path)) + "` to it\n");
}

// A relative path means another file under cron, systemd or launchd, which
// start the program in another folder than a terminal does.
void warn_about_relative_paths(const Env& env, const RunContext& run) {
  std::vector<std::pair<std::string, std::optional<std::string>>> paths = {
      {"`token_file`", run.config.token_file}, {"`state_file`", run.config.state_file}};
  if (run.config.apple) paths.push_back({"`key_path` in [apple]", run.config.apple->key_path});
  if (run.config.google) {
    paths.push_back({"`service_account` in [google]", run.config.google->service_account});
    paths.push_back({"`token_file` in [google]", run.config.google->token_file});
  }
  if (run.config.monitor) paths.push_back({"`metrics_file` in [monitor]", run.config.monitor->metrics_file});
  for (const auto& [key, value] : paths) {
    if (!value || value->empty() || !std::filesystem::path(expand_home(*value)).is_relative()) continue;
    env.console->err("warning: " + key + " is a relative path (" + printable_line(*value) +
                     "): it is taken from the current folder, which is another one under cron, systemd and "
                     "launchd; write it absolute or starting with ~/\n");
  }
}

// Only resolves and connects: a request would start or end the check that
// the URL names.
void check_ping_url(const Env& env, const RunContext& run, CheckReport& report) {
  const MonitorSettings settings = monitor_settings(run.config);
  if (!settings.ping_url) return;
  const std::string host = url_host(*settings.ping_url);
  std::expected<void, std::string> connected = connect_to_ping_url(env, *settings.ping_url);
  if (connected) {
    report.ok("ping URL host " + host + " connects (no ping sent)");
    return;
  }
  report.fail("ping URL host " + host + ": " + printable_line(connected.error()),
              "check ping_url in [monitor] and the network");
}

// The metrics are written next to metrics_file (a temporary file, then a
// rename), so the folder must exist and take a new file: found now rather
// than by the first real run.
void check_metrics_folder(const Env& env, const RunContext& run, CheckReport& report) {
  const MonitorSettings settings = monitor_settings(run.config);
  if (!settings.metrics_file) return;
  const std::string& file = *settings.metrics_file;
  const std::string folder = folder_of(file);
  const std::string what = "metrics_file " + printable_line(file);
  auto listed = env.files->list_folder(folder);
  if (!listed) {
    report.fail(what + ": its folder " + printable_line(folder) + ": " + printable_line(listed.error()),
                "create it (`mkdir -p " + printable_line(shell_word(folder)) +
                    "`) or change metrics_file in [monitor]");
    return;
  }
  const std::string probe = file + ".check";
  auto opened = env.files->open_for_writing(probe, WriteMode::CreatePrivate);
  if (!opened && opened.error().code() == EEXIST) {
    (void)env.files->remove(probe);  // left by a check that was stopped
    opened = env.files->open_for_writing(probe, WriteMode::CreatePrivate);
  }
  if (!opened) {
    report.fail(what + ": cannot create a file in " + printable_line(folder) + ": " +
                    printable_line(opened.error()),
                "make the folder writable for you, or change metrics_file in [monitor]");
    return;
  }
  (void)(*opened)->close();
  (void)env.files->remove(probe);
  report.ok(what + ": its folder exists and takes new files");
}

}  // namespace

RunOutcome run_check(const Env& env, const RunContext& run, const CheckRequest&) {
  warn_about_readable_secrets(env, run);
  warn_about_shared_state(env, run);
  warn_about_relative_paths(env, run);
  CheckReport report(*env.console, run.monitor);
  check_ingest(env, run, report);
  check_apple(env, run, report);
  check_google(env, run, report);
  check_ping_url(env, run, report);
  check_metrics_folder(env, run, report);
  return report.end();
}

}  // namespace tallyhaven
