#include "main/dispatch.h"

#include <cstdio>
#include <variant>

#include "main/args.h"
#include "main/runners.h"
#include "main/usage.h"
#include "sink/ingest.h"

namespace tallyhaven {
namespace {

struct Dispatch {
  const Runners& runners;
  const Config& config;
  bool dry_run;
  std::string state_path;

  // The state is saved only outside dry run.
  std::optional<std::string> save_path() const {
    return dry_run ? std::nullopt : std::optional<std::string>(state_path);
  }

  RunOutcome operator()(const AppleSyncRequest& r) const {
    return runners.apple_sync(config, dry_run, state_path, save_path(), r.days);
  }
  RunOutcome operator()(const AppleFinanceRequest& r) const {
    return runners.apple_finance(config, dry_run, r.month, r.region);
  }
  RunOutcome operator()(const PushRequest& r) const {
    return runners.push(config, dry_run, r.file, r.kind, r.period, r.filename);
  }
  RunOutcome operator()(const WatchRequest& r) const {
    return runners.watch(config, dry_run, r.folder, r.every_minutes, state_path, save_path());
  }
  RunOutcome operator()(const GoogleSyncRequest&) const {
    return runners.google_sync(config, dry_run, state_path, save_path());
  }
};

void write_text(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

Runners program_runners() {
  return Runners{run_apple_sync, run_apple_finance, run_google_sync, run_push, run_watch};
}

RunOutcome run_command_line(std::vector<std::string> args, const Runners& runners) {
  auto invocation = pre_scan(std::move(args));
  if (!invocation) return RunOutcome::rejected(invocation.error());
  if (wants_help(invocation->args)) {
    write_text(stdout, usage_text());
    return RunOutcome::success();
  }
  if (wants_version(invocation->args)) {
    write_text(stdout, version_line());
    return RunOutcome::success();
  }
  auto config = load_config(invocation->config_path.value_or(default_config_path()));
  if (!config) return RunOutcome::rejected(config.error());
  std::string state_path = state_file_path(*config);
  auto request = parse_command(std::move(invocation->args));
  if (!request) return RunOutcome::rejected(request.error());
  return std::visit(Dispatch{runners, *config, invocation->dry_run, state_path}, *request);
}

int end_run(const RunOutcome& outcome) {
  switch (outcome.kind) {
    case RunOutcome::Kind::Success:
      return 0;
    case RunOutcome::Kind::Failed:
      return 1;
    case RunOutcome::Kind::Rejected:
      write_text(stderr, "error: " + outcome.message + "\n");
      return 2;
    case RunOutcome::Kind::Unauthorized:
      write_text(stderr, std::string("error: ") + kUnauthorizedText + "\n");
      return 3;
  }
  return 1;
}

}  // namespace tallyhaven
