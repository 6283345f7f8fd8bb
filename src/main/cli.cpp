#include "main/cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "main/args.h"
#include "main/runners.h"
#include "sink/ingest.h"

namespace tallyhaven {
namespace {

const char* const kUsage =
    "tallyhaven-collect \u2014 push your own App Store / Google Play / Microsoft data to TallyHaven\n"
    "\n"
    "USAGE\n"
    "  tallyhaven-collect [--config FILE] [--dry-run] <command>\n"
    "\n"
    "COMMANDS\n"
    "  apple sync [--days N]                 daily sales (first run 365 days, then the last 10), apps, "
    "releases, reviews, heartbeat\n"
    "  apple finance --month YYYY-MM [--region ZZ]\n"
    "                                        one FINANCIAL report (fiscal month, region ZZ = all)\n"
    "  push <file> --kind KIND --period P [--filename NAME]\n"
    "                                        upload a local report (.gz / .zip are unpacked)\n"
    "                                        KIND: google_sales google_earnings google_installs "
    "microsoft_earnings tallyhaven_csv apple_sales apple_finance\n"
    "  google sync                           Google Play sales, earnings and installs from the Play Cloud "
    "Storage bucket,\n"
    "                                        plus app names and production versions (Play Developer API, if "
    "enabled)\n"
    "  watch <dir> [--every MINUTES]         push new or changed Google Play salesreport_/earnings_ files in "
    "a folder\n"
    "  version\n"
    "\n"
    "OPTIONS\n"
    "  --config FILE   default ~/.config/tallyhaven/collector.toml\n"
    "  --dry-run       write what would be sent to ./tallyhaven-dry-run/ instead of sending it\n";

const char* const kVersionLine = "tallyhaven-collect 0.2.0\n";

struct Dispatch {
  const Config& config;
  bool dry_run;
  std::string state_path;
  // The state is saved only outside dry run.
  std::optional<std::string> save_path() const {
    return dry_run ? std::nullopt : std::optional<std::string>(state_path);
  }

  RunOutcome operator()(const AppleSyncRequest& r) const {
    return run_apple_sync(config, dry_run, state_path, save_path(), r.days);
  }
  RunOutcome operator()(const AppleFinanceRequest& r) const {
    return run_apple_finance(config, dry_run, r.month, r.region);
  }
  RunOutcome operator()(const PushRequest& r) const {
    return run_push(config, dry_run, r.file, r.kind, r.period, r.filename);
  }
  RunOutcome operator()(const WatchRequest& r) const {
    return run_watch(config, dry_run, r.folder, r.every_minutes, state_path, save_path());
  }
  RunOutcome operator()(const GoogleSyncRequest&) const {
    return run_google_sync(config, dry_run, state_path, save_path());
  }
};

RunOutcome run_arguments(std::vector<std::string> raw) {
  auto invocation = pre_scan(std::move(raw));
  if (!invocation) return RunOutcome::rejected(invocation.error());
  if (wants_help(invocation->args)) {
    std::fputs(kUsage, stdout);
    return RunOutcome::success();
  }
  if (wants_version(invocation->args)) {
    std::fputs(kVersionLine, stdout);
    return RunOutcome::success();
  }
  auto config = load_config(invocation->config_path.value_or(default_config_path()));
  if (!config) return RunOutcome::rejected(config.error());
  std::string state_path = state_file_path(*config);
  auto request = parse_command(std::move(invocation->args));
  if (!request) return RunOutcome::rejected(request.error());
  return std::visit(Dispatch{*config, invocation->dry_run, state_path}, *request);
}

void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
}

int finish(const RunOutcome& outcome) {
  switch (outcome.kind) {
    case RunOutcome::Kind::Success:
      return 0;
    case RunOutcome::Kind::Failed:
      return 1;
    case RunOutcome::Kind::Rejected:
      write_line(stderr, "error: " + outcome.message + "\n");
      return 2;
    case RunOutcome::Kind::Unauthorized:
      write_line(stderr, std::string("error: ") + kUnauthorizedText + "\n");
      return 3;
  }
  return 1;
}

}  // namespace

int run_program(int argc, char** argv) {
  // Progress lines must appear as they happen, in order with standard error,
  // also when standard output is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
  int status = finish(run_arguments(std::move(args)));
  std::fflush(stdout);
  return status;
}

}  // namespace tallyhaven
