#pragma once
// Watching one run from outside the command: the pings, the metrics file
// and the --json object. The monitor wraps the run's console so that it
// sees every standard error line; the runners tell it their results.
//
//   RunMonitor monitor(env);
//   ... parse; monitor.use_json(dry_run) with --json ...
//   monitor.begin("apple sync", dry_run, settings);   // the start ping
//   ... the runner, on monitor.env(); note_result(&monitor, ...) ...
//   int status = monitor.finish(exit status);          // end ping, metrics, JSON

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/json_text.h"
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

  // The command ("apple sync", "status", …) is about to do its work. For a
  // command that sends, outside dry run: the start ping.
  void begin(const std::string& command, bool dry_run, MonitorSettings settings);
  // What the command did; the summary line is that of standard output,
  // without its line feed.
  void set_result(Json result, std::uint64_t items_sent, std::string summary);
  // A repeating watch: one pass ended with `exit_status` / the next begins.
  void end_pass(int exit_status);
  void begin_pass();
  // The run ended with `exit_status`, which is returned unchanged: the end
  // ping, the metrics and the JSON object of the pass still open.
  int finish(int exit_status);

 private:
  void open_pass();
  void close_pass(int exit_status);
  Json json_object(int exit_status, double duration_seconds) const;

  RunRecord record_;
  Env env_;
  std::shared_ptr<RecordingConsole> console_;
  bool json_ = false;
  bool dry_run_ = false;
  std::optional<std::string> command_;  // none until begin()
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
