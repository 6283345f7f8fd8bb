#pragma once
// Watching one run from outside the command: the pings, the metrics file
// and the --json object. The monitor wraps the run's console so that it
// sees every standard error line; the runners tell it their results.
//
// Every output is made from the one exit status handed to finish() (or, for
// a pass of a repeating watch, to end_pass()), so that the ping, the
// metrics and the JSON object never disagree with the shell.
//
//   RunMonitor monitor(env);
//   ... parse; monitor.use_json(dry_run) with --json ...
//   monitor.begin("apple sync", dry_run, settings);   // the start ping
//   ... the runner, on monitor.env(); note_result(&monitor, ...) ...
//   int status = monitor.finish(exit status);          // JSON, end ping, metrics
//
// The run's environment also notes every credential its requests carry,
// and its console redacts them from every line it writes and records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/json_text.h"
#include "base/secret_text.h"
#include "config/config.h"
#include "monitor/ping.h"
#include "monitor/run_record.h"

namespace tallyhaven {

// The [monitor] table, paths and URL ready for use.
struct MonitorSettings {
  std::optional<std::string> ping_url;      // https://, without a final "/"
  std::optional<std::string> metrics_file;  // "~" expanded
};
MonitorSettings monitor_settings(const Config& config);

// The commands that send, and so are pinged and measured.
bool is_monitored_command(const std::string& command);

class RunMonitor {
 public:
  explicit RunMonitor(const Env& env);
  RunMonitor(const RunMonitor&) = delete;
  RunMonitor& operator=(const RunMonitor&) = delete;

  // The run's environment: `env` with the recording console.
  const Env& env() const { return env_; }

  // --json: from now on standard output carries only the JSON objects.
  void use_json(bool dry_run);
  bool json() const { return json_; }

  // The command the command line names, before it is checked or its
  // configuration is read: the JSON object of a run refused then names it.
  void name_command(const std::string& command);
  // A secret of the run that no output may show (the configured token).
  void add_secret(std::string_view secret) { secrets_.add(secret); }

  // The command ("apple sync", "status", …) is about to do its work. For a
  // command that sends, outside dry run: the start ping.
  void begin(const std::string& command, bool dry_run, MonitorSettings settings);
  // What the command did; the summary line is that of standard output,
  // without its line feed.
  void set_result(Json result, std::uint64_t items_sent, std::string summary);
  // A repeating watch: one pass ended with `exit_status` / the next begins.
  void end_pass(int exit_status);
  void begin_pass();
  // A repeating watch stopped between its passes: a record of its own for
  // the lines that tell of the end, without a start ping. Nothing happens
  // while a pass is open or before begin().
  void reopen();
  // The run ended with `exit_status`: the JSON object, the end ping and
  // the metrics of the pass still open. Returns the status that they got:
  // 1 instead of 0 once a line of the console failed, the JSON object's
  // included. end_pass() judges a pass the same way.
  int finish(int exit_status);

 private:
  void open_pass(bool ping_start);
  int close_pass(int exit_status);
  Json json_object(int exit_status, double duration_seconds) const;

  RunRecord record_;
  RunSecrets secrets_;
  Env env_;
  std::shared_ptr<RecordingConsole> console_;
  bool json_ = false;
  bool dry_run_ = false;
  std::optional<std::string> command_;  // none until name_command() or begin()
  MonitorSettings settings_;
  bool monitored_ = false;              // pings and metrics for this run
  std::unique_ptr<Pinger> pinger_;
  bool open_ = false;
  bool closed_any_ = false;
  std::int64_t started_unix_ = 0;
  std::int64_t started_ms_ = 0;
};

// Tells `monitor`, when there is one, what the command did.
void note_result(RunMonitor* monitor, Json result, std::uint64_t items_sent, const std::string& summary_line);

}  // namespace tallyhaven
