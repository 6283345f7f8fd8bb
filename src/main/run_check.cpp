// `check`: every configured part tried once, the way a sync would use it,
// so that a wrong key, role, bucket or token shows today and not in
// tomorrow's log. Nothing goes to TallyHaven and the state file is left
// alone; the token itself is never shown, only where it comes from.

#include <chrono>
#include <set>
#include <string>

#include "apple/client.h"
#include "apple/sales_sync.h"
#include "apple/token.h"
#include "base/text.h"
#include "google/client.h"
#include "google/installs.h"
#include "google/play_apps.h"
#include "google/storage_sync.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/ping.h"
#include "monitor/run_monitor.h"
#include "transport/phase.h"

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
    console_.out("  FAIL " + what + (next.empty() ? std::string() : kDash + next) + "\n");
  }
  void skip(const std::string& what) {
    note("skip", what, "");
    console_.out("  --   " + what + "\n");
  }

  RunOutcome end() {
    const std::string line = failed_ == 0 ? "check: all " + std::to_string(passed_) + " passed\n"
                                          : "check: " + std::to_string(failed_) + " of " +
                                                std::to_string(passed_ + failed_) + " failed\n";
    note_result(monitor_, Json{{"checks", checks_}, {"failed", failed_}, {"passed", passed_}}, 0, line);
    console_.out(line);
    return failed_ == 0 ? RunOutcome::success() : RunOutcome::failed();
  }

 private:
  void note(const char* result, const std::string& what, const std::string& next) {
    checks_.push_back(Json{{"next", next.empty() ? Json(nullptr) : Json(next)}, {"result", result}, {"what", what}});
  }

  Console& console_;
  RunMonitor* monitor_;
  int passed_ = 0;
  int failed_ = 0;
  Json checks_ = Json::array();
};

// Where a token pair takes the token from, never the token itself.
std::string token_source(const TokenPair& tokens, const std::string& section) {
  if (tokens.token) return section + "token";
  if (tokens.token_file) return section + "token_file " + printable_line(expand_home(*tokens.token_file));
  return section + "nothing";
}

void check_token(const Env& env, CheckReport& report, const TokenPair& tokens, const std::string& label,
                 const std::string& section) {
  std::expected<std::string, std::string> token =
      resolve_ingest_token(*env.files, tokens.token, tokens.token_file);
  if (token) {
    report.ok(label + " from " + token_source(tokens, section));
    return;
  }
  // The missing-token message already says where to get one.
  const bool missing = !tokens.token && !tokens.token_file;
  report.fail(label + ": " + printable_line(token.error()),
              missing ? "" : "put the token from TallyHaven \u2192 Settings \u2192 Connections there");
}

void check_ingest(const Env& env, const RunContext& run, CheckReport& report) {
  report.ok("ingest server " + printable_line(server_url(run.config)) + " (not contacted)");
  check_token(env, report, top_level_tokens(run.config), "ingest token", "");
  const Config& config = run.config;
  if (config.google && (config.google->token || config.google->token_file)) {
    check_token(env, report, google_sync_tokens(config), "google sync ingest token", "[google] ");
  }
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

}  // namespace

RunOutcome run_check(const Env& env, const RunContext& run, const CheckRequest&) {
  CheckReport report(*env.console, run.monitor);
  check_ingest(env, run, report);
  check_apple(env, run, report);
  check_google(env, run, report);
  check_ping_url(env, run, report);
  return report.end();
}

}  // namespace tallyhaven
