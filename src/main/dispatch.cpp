#include "main/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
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

// The command that the arguments name, as far as their first words tell,
// for the --json object of a run refused before its checks; none for a
// word that names no command.
std::optional<std::string> named_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& word = args[0];
  const std::string next = args.size() > 1 ? args[1] : std::string();
  if (word == "apple" && (next == "sync" || next == "finance")) return "apple " + next;
  if (word == "google" && next == "sync") return "google sync";
  if (word == "push" || word == "watch" || word == "check" || word == "status" || word == "init") return word;
  return std::nullopt;
}

// What `init` did, for --json: where it wrote, or meant to write, and
// whether it did; the errors tell why not.
Json init_result(const InitRequest& request, const RunOutcome& outcome) {
  return Json{{"config_path", request.config_path}, {"written", outcome.kind == RunOutcome::Kind::Success}};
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
  if (monitor != nullptr) {
    if (auto command = named_command(invocation->args)) monitor->name_command(*command);
  }
  if (wants_init(invocation->args)) {
    auto init = parse_init(*invocation, default_config_path());
    if (!init) return RunOutcome::rejected(init.error());
    if (monitor != nullptr) monitor->begin("init", invocation->dry_run, MonitorSettings{});
    RunOutcome outcome = runners.init(env, *init);
    note_result(monitor, init_result(*init, outcome), 0, "");
    return outcome;
  }
  const std::string config_path = invocation->config_path.value_or(default_config_path());
  auto config = load_config(*env.files, config_path);
  if (!config) return RunOutcome::rejected(with_init_hint(config.error(), *invocation));
  if (monitor != nullptr) {
    if (config->token) monitor->add_secret(*config->token);
    if (config->google && config->google->token) monitor->add_secret(*config->google->token);
  }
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
  Console& console = *monitor.env().console;
  int status = 1;
  // Whatever goes wrong inside the run, it ends here like any other
  // failure: its line, then the ping, the metrics and the --json object.
  try {
    const RunOutcome outcome = run_command_line(monitor.env(), std::move(args), runners, &monitor);
    status = end_run(monitor.env(), outcome);
  } catch (const std::exception& e) {
    console.err("error: internal error: " + printable_line(e.what()) + "\n");
  } catch (...) {
    console.err("error: internal error: unknown exception\n");
  }
  if (const int signal = stop_signal(); signal != 0) {
    // A watch stopped in its pause: the stop is a pass of its own.
    monitor.reopen();
    console.err("error: stopped by signal " + signal_name(signal) +
                "; what was sent is remembered, the rest is left for the next run\n");
    status = 128 + signal;
  }
  // A run whose lines did not all reach their reader did not succeed.
  if (status == 0 && console.failed()) status = 1;
  return monitor.finish(status);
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
