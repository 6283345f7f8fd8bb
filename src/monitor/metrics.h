#pragma once
// The node_exporter textfile of the runs: per command, when it last ran and
// last succeeded, how it ended, how long it took, what it sent and how many
// errors it met. The file holds every command's samples: a run replaces its
// own and keeps the others'.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace tallyhaven {

// What one run of one command leaves in the file.
struct CommandMetrics {
  std::int64_t last_run_unix = 0;      // when the run ended
  std::int64_t last_success_unix = 0;  // when the last run with exit status 0 ended; 0 for never
  int exit_status = 0;
  double duration_seconds = 0;
  std::uint64_t items_sent = 0;
  std::uint64_t errors = 0;
  bool operator==(const CommandMetrics&) const = default;
};

// Keyed by the command label ("apple_sync", "apple_finance", "google_sync",
// "push", "watch").
using MetricsByCommand = std::map<std::string, CommandMetrics, std::less<>>;

// One sample line of the exposition format, as read back.
struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  std::string value;  // as written
};

// A small reader of the Prometheus text format: the samples of `text`, or
// the first line that is none ("line {n}: …"). "# HELP" / "# TYPE" lines and
// other comments are skipped; a sample with a timestamp is refused, as this
// program never writes one.
std::expected<std::vector<MetricSample>, std::string> parse_metric_samples(std::string_view text);

// The commands' metrics that `text` (a file this program wrote) holds;
// whatever is not ours, or broken, is dropped.
MetricsByCommand read_command_metrics(std::string_view text);

// The file's text: each metric's "# HELP" and "# TYPE" lines once, then one
// sample per command in byte order of the labels, escaped as the format
// asks.
std::string metrics_text(const MetricsByCommand& metrics);

// Puts `run` into the file at `path` under `command`, keeping the other
// commands' samples and this command's last success when the run failed:
// read, then replaced whole through metrics_temporary_path (a link planted
// there or at `path` is replaced, never written through), mode 0644
// whatever the umask, under a lock on "{path}.lock" so that two runs at
// once keep each other's samples. A lock that can't be had in 5 s is said
// in one warning and the file written without it. The error is the reason,
// without the path.

// "{path}.{run_id}.tmp": the temporary file of the run `run_id` (its
// process id), which no other writer shares and no exporter reads.
std::string metrics_temporary_path(const std::string& path, long run_id);
std::expected<void, std::string> record_metrics(const Env& env, const std::string& path,
                                                std::string_view command, CommandMetrics run);

}  // namespace tallyhaven
