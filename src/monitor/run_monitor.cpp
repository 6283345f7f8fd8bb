#include "monitor/run_monitor.h"

#include "base/text.h"
#include "monitor/metrics.h"
#include "transport/forwarding_agent.h"
#include "transport/http.h"

namespace tallyhaven {

namespace {

std::string metrics_label(std::string command) {
  for (char& c : command) c = c == ' ' ? '_' : c;
  return command;
}

// Notes the credential of every request it passes on, before it is sent,
// so that an answer that echoes it is redacted too.
class SecretNotingAgent final : public ForwardingAgent {
 public:
  SecretNotingAgent(std::unique_ptr<HttpAgent> inner, RunSecrets& secrets)
      : ForwardingAgent(std::move(inner)), secrets_(secrets) {}

  SendOutcome send(const HttpRequest& request) override {
    note(request);
    return inner().send(request);
  }
  bool send_ahead(const HttpRequest& request) override {
    note(request);
    return inner().send_ahead(request);
  }

 private:
  void note(const HttpRequest& request) {
    for (const HttpHeader& header : request.headers) {
      if (equals_ascii_ci(header.name, "Authorization")) secrets_.add_authorization(header.value);
    }
  }

  RunSecrets& secrets_;
};

Json string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

}  // namespace

MonitorSettings monitor_settings(const Config& config) {
  MonitorSettings settings;
  if (!config.monitor) return settings;
  if (config.monitor->ping_url) settings.ping_url = without_trailing_slashes(*config.monitor->ping_url);
  if (config.monitor->metrics_file) settings.metrics_file = expand_home(*config.monitor->metrics_file);
  return settings;
}

bool is_monitored_command(const std::string& command) {
  return command == "apple sync" || command == "apple finance" || command == "google sync" ||
         command == "push" || command == "watch";
}

RunMonitor::RunMonitor(const Env& env)
    : env_(env), console_(std::make_shared<RecordingConsole>(env.console, record_, secrets_)) {
  env_.console = console_;
  if (env.agents) {
    env_.agents = [inner = env.agents, this](Service service) -> std::unique_ptr<HttpAgent> {
      std::unique_ptr<HttpAgent> agent = inner(service);
      if (!agent) return agent;
      return std::make_unique<SecretNotingAgent>(std::move(agent), secrets_);
    };
  }
}

void RunMonitor::name_command(const std::string& command) {
  command_ = command;
  started_unix_ = env_.clock.unix_seconds();
}

void RunMonitor::use_json(bool dry_run) {
  json_ = true;
  dry_run_ = dry_run;
  console_->hide_out();
}

void RunMonitor::begin(const std::string& command, bool dry_run, MonitorSettings settings) {
  command_ = command;
  dry_run_ = dry_run;
  settings_ = std::move(settings);
  // A dry run is a rehearsal: the monitors only hear of the real runs.
  monitored_ = is_monitored_command(command) && !dry_run;
  if (monitored_ && settings_.ping_url) pinger_ = std::make_unique<Pinger>(env_, *settings_.ping_url);
  open_pass(true);
}

void RunMonitor::open_pass(bool ping_start) {
  record_ = RunRecord{};
  started_unix_ = env_.clock.unix_seconds();
  started_ms_ = env_.clock.monotonic_ms();
  open_ = true;
  if (pinger_ && ping_start) pinger_->start();
}

void RunMonitor::set_result(Json result, std::uint64_t items_sent, std::string summary) {
  record_.result = std::move(result);
  record_.items_sent = items_sent;
  record_.summary = std::move(summary);
}

void RunMonitor::begin_pass() {
  if (!open_) open_pass(true);
}

void RunMonitor::end_pass(int exit_status) {
  if (open_) close_pass(exit_status);
}

void RunMonitor::reopen() {
  if (command_ && closed_any_ && !open_) open_pass(false);
}

int RunMonitor::finish(int exit_status) {
  if (open_) return close_pass(exit_status);
  if (json_ && !closed_any_) {
    // Refused before the command began its work: the object still tells why.
    console_->out_always(compact_json(json_object(exit_status, 0)) + "\n");
    if (exit_status == 0 && env_.console->failed()) return 1;
  }
  return exit_status;
}

int RunMonitor::close_pass(int exit_status) {
  open_ = false;
  closed_any_ = true;
  const double duration = static_cast<double>(env_.clock.monotonic_ms() - started_ms_) / 1000.0;
  // First, because it is the one output that can still fail the run: an
  // object that did not reach its reader makes the status 1 for the rest,
  // as does any line of the pass that did not (a pass of a watch).
  // A line of the pass that was lost already (a pass of a watch) makes the
  // object tell 1 as well.
  if (exit_status == 0 && env_.console->failed()) exit_status = 1;
  if (json_) console_->out_always(compact_json(json_object(exit_status, duration)) + "\n");
  if (exit_status == 0 && env_.console->failed()) exit_status = 1;
  if (pinger_) pinger_->finish(exit_status, secrets_.scrub(ping_body(record_, *command_, exit_status)));
  if (monitored_ && settings_.metrics_file) {
    CommandMetrics run;
    run.last_run_unix = env_.clock.unix_seconds();
    run.last_success_unix = exit_status == 0 ? run.last_run_unix : 0;
    run.exit_status = exit_status;
    run.duration_seconds = duration;
    run.items_sent = record_.items_sent;
    run.errors = error_count(record_);
    auto recorded = record_metrics(env_, *settings_.metrics_file, metrics_label(*command_), run);
    if (!recorded) {
      env_.console->err("warning: metrics file " + printable_line(*settings_.metrics_file) + ": " +
                        printable_line(recorded.error()) + "\n");
    }
  }
  return exit_status;
}

Json RunMonitor::json_object(int exit_status, double duration_seconds) const {
  Json object = Json::object();
  object["command"] = command_ ? Json(*command_) : Json(nullptr);
  object["dry_run"] = dry_run_;
  object["duration_seconds"] = duration_seconds;
  object["errors"] = string_array(error_messages(record_));
  object["exit_status"] = exit_status;
  object["result"] = record_.result;
  object["started_unix"] = command_ ? Json(started_unix_) : Json(nullptr);
  object["warnings"] = string_array(warning_messages(record_));
  return object;
}

void note_result(RunMonitor* monitor, Json result, std::uint64_t items_sent, const std::string& summary_line) {
  if (monitor == nullptr) return;
  std::string summary = summary_line;
  if (summary.ends_with('\n')) summary.pop_back();
  monitor->set_result(std::move(result), items_sent, std::move(summary));
}

}  // namespace tallyhaven
