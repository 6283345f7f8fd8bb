#pragma once
// What one run did, as the monitors see it: the ping body, the --json
// object and the metrics file are all made from this record. The console of
// the run records its standard error lines; the runner adds its summary line
// and its own result members.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/json_text.h"

namespace tallyhaven {

// The most standard error lines one record keeps; a run that writes more
// (a watch folder of thousands of broken files) is told by a count instead.
inline constexpr std::size_t kMostRecordedLines = 10000;

struct RunRecord {
  std::string command;                  // "apple_sync", ...; empty when none was named
  std::int64_t started_unix = 0;
  std::int64_t started_ms = 0;          // monotonic clock
  std::vector<std::string> err_lines;   // as written, without the line feed
  std::uint64_t err_lines_left_out = 0;
  std::string summary;                  // the run's summary line, without the line feed
  Json result = nullptr;                // the command's own members, once it has them
  std::uint64_t items_sent = 0;
};

// The messages of the recorded "error: " and "  error " lines, in order.
std::vector<std::string> error_messages(const RunRecord& record);
// The messages of the recorded "warning: " lines.
std::vector<std::string> warning_messages(const RunRecord& record);

// A console that passes every line on to `inner` and records the standard
// error lines in `record`. With `hide_out`, standard output lines are not
// written at all: --json keeps standard output for its objects alone.
class RecordingConsole final : public Console {
 public:
  RecordingConsole(std::shared_ptr<Console> inner, RunRecord& record, bool hide_out)
      : inner_(std::move(inner)), record_(record), hide_out_(hide_out) {}

  void out(std::string_view text) override;
  void err(std::string_view text) override;
  bool failed() const override { return inner_->failed(); }

  // Writes `text` to standard output even when other lines are hidden.
  void out_always(std::string_view text) { inner_->out(text); }

 private:
  std::shared_ptr<Console> inner_;
  RunRecord& record_;
  bool hide_out_;
  std::string partial_;  // an err() text that did not end its line yet
};

}  // namespace tallyhaven
