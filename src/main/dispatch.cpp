#include "main/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <variant>

#include "base/file_system.h"
#include "base/text.h"
#include "main/build_info.h"
#include "main/command_help.h"
#include "transport/request_log.h"
#include "main/runners.h"
#include "main/usage.h"
#include "monitor/run_monitor.h"
#include "sink/ingest.h"

namespace tallyhaven {

namespace {

// The command as the user typed its words.
std::string command_words(const CommandRequest& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using Request = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Request, AppleSyncRequest>) return "apple sync";
        if constexpr (std::is_same_v<Request, AppleFinanceRequest>) return "apple finance";
        if constexpr (std::is_same_v<Request, GoogleSyncRequest>) return "google sync";
        if constexpr (std::is_same_v<Request, PushRequest>) return "push";
        if constexpr (std::is_same_v<Request, WatchRequest>) return "watch";
        if constexpr (std::is_same_v<Request, CheckRequest>) return "check";
        if constexpr (std::is_same_v<Request, StatusRequest>) return "status";
      },
      request);
}

}  // namespace

Runners program_runners() {
  return Runners{run_apple_sync, run_apple_finance, run_google_sync, run_push, run_watch,
                 run_check,      run_status, run_init};
}

namespace {

// A first run has no configuration yet: say how to get one.
std::string with_init_hint(const std::string& message, const Invocation& invocation) {
  if (!message.starts_with("cannot read config ") || !message.ends_with(": " + os_error_text(ENOENT)) ||
      invocation.config_path == "" || (invocation.config_path && has_unexpanded_home(*invocation.config_path))) {
    return message;
  }
  const std::string config =
      invocation.config_path ? "--config " + printable_line(*invocation.config_path) + " " : std::string();
  return message + " (run `tallyhaven-collect " + config + "init` to create one)";
}

// The environment of the run as --quiet or --verbose shape what it shows.
Env run_env(const Env& env, Verbosity verbosity) {
  Env shaped = env;
  shaped.console = console_with(env.console, verbosity);
  if (verbosity == Verbosity::Verbose) shaped = with_request_log(std::move(shaped));
  return shaped;
}

}  // namespace

RunOutcome run_command_line(const Env& outer, std::vector<std::string> args, const Runners& runners,
                            RunMonitor* monitor) {
  // A consumer of --json still reads why a line that pre_scan refuses was
  // rejected, from the object.
  const bool asked_json = std::ranges::find(args, "--json") != args.end();
  auto invocation = pre_scan(std::move(args));
  if (!invocation) {
    if (monitor != nullptr && asked_json) monitor->use_json(false);
    return RunOutcome::rejected(invocation.error());
  }
  const Env env = run_env(outer, invocation->verbosity);
  // Asked for by name, so shown under --quiet too.
  if (wants_help(invocation->args)) {
    if (auto rejected = help_rejection(invocation->args)) return RunOutcome::rejected(*rejected);
    std::optional<std::string> topic = help_topic(invocation->args);
    std::optional<std::string> help = topic ? command_help(builtin_manual_page(), *topic) : std::nullopt;
    outer.console->out(help.value_or(usage_text()));
    return RunOutcome::success();
  }
  if (wants_version(invocation->args)) {
    outer.console->out(version_line());
    if (invocation->verbosity == Verbosity::Verbose) outer.console->out(build_details());
    return RunOutcome::success();
  }
  if (auto warning = unexpanded_home_warning(*invocation)) env.console->err(*warning);
  if (monitor != nullptr && invocation->json) monitor->use_json(invocation->dry_run);
  if (wants_init(invocation->args)) {
    auto init = parse_init(*invocation, default_config_path());
    if (!init) return RunOutcome::rejected(init.error());
    return runners.init(env, *init);
  }
  const std::string config_path = invocation->config_path.value_or(default_config_path());
  auto config = load_config(*env.files, config_path);
  if (!config) return RunOutcome::rejected(with_init_hint(config.error(), *invocation));
  const RunContext run{*config, state_file_path(*config), invocation->dry_run, monitor, config_path};
  auto request = parse_command(std::move(invocation->args));
  if (!request) return RunOutcome::rejected(request.error());
  if (monitor != nullptr) monitor->begin(command_words(*request), run.dry_run, monitor_settings(*config));
  return std::visit(
      [&](const auto& r) -> RunOutcome {
        using Request = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Request, AppleSyncRequest>) return runners.apple_sync(env, run, r);
        if constexpr (std::is_same_v<Request, AppleFinanceRequest>) return runners.apple_finance(env, run, r);
        if constexpr (std::is_same_v<Request, GoogleSyncRequest>) return runners.google_sync(env, run, r);
        if constexpr (std::is_same_v<Request, PushRequest>) return runners.push(env, run, r);
        if constexpr (std::is_same_v<Request, WatchRequest>) return runners.watch(env, run, r);
        if constexpr (std::is_same_v<Request, CheckRequest>) return runners.check(env, run, r);
        // What status prints is its answer, as for help.
        if constexpr (std::is_same_v<Request, StatusRequest>) {
          return runners.status(invocation->verbosity == Verbosity::Quiet ? outer : env, run, r);
        }
      },
      *request);
}

int run_to_exit_status(const Env& env, std::vector<std::string> args, const Runners& runners) {
  RunMonitor monitor(env);
  const RunOutcome outcome = run_command_line(monitor.env(), std::move(args), runners, &monitor);
  return monitor.finish(end_run(monitor.env(), outcome));
}

int end_run(const Env& env, const RunOutcome& outcome) {
  switch (outcome.kind) {
    case RunOutcome::Kind::Success:
      return 0;
    case RunOutcome::Kind::Failed:
      return 1;
    case RunOutcome::Kind::Rejected:
      env.console->err("error: " + printable_line(outcome.message) + "\n");
      return 2;
    case RunOutcome::Kind::Unauthorized:
      env.console->err(std::string("error: ") + kUnauthorizedText + "\n");
      return 3;
  }
  return 1;
}

}  // namespace tallyhaven
