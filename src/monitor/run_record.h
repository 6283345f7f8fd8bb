#pragma once
// What one run (or one pass of a repeating watch) did, as the monitors see
// it: the ping body, the --json object and the metrics file are all made
// from this record. The run's console records its standard error lines; the
// runner adds its summary line and its own result members.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/forwarding_console.h"
#include "base/json_text.h"
#include "base/secret_text.h"

namespace tallyhaven {

// The most standard error lines one record keeps; a run that writes more
// (a watch folder of thousands of broken files) is told by a count instead.
inline constexpr std::size_t kMostRecordedLines = 10000;

struct RunRecord {
  // The error and warning lines as written, without the line feed; the
  // notes of standard error (--verbose's request lines) are not kept.
  std::vector<std::string> err_lines;
  std::uint64_t err_lines_left_out = 0;    // error and warning lines past kMostRecordedLines
  std::uint64_t error_lines_left_out = 0;  // the error lines among them
  std::string summary;                 // the run's summary line, without the line feed
  Json result = nullptr;               // the command's own members, once it has them
  std::uint64_t items_sent = 0;
};

// Whether a standard error line is an error line ("error: ", "  error: ",
// "  error ") / a warning line ("warning: "), rather than a note such as
// the request lines of --verbose.
bool is_error_line(std::string_view line);
bool is_warning_line(std::string_view line);

// The messages of the recorded "error: ", "  error: " and "  error " lines
// without their markers, in order, then a line that counts those left out.
std::vector<std::string> error_messages(const RunRecord& record);
// The messages of the recorded "warning: " lines without the marker.
std::vector<std::string> warning_messages(const RunRecord& record);

// The errors of a record: its error lines and those left out.
std::uint64_t error_count(const RunRecord& record);

// A console that passes every line on to `inner`, each secret of `secrets`
// in it redacted, and records the error and warning lines of standard
// error in `record`. Once hide_out() is called, standard output lines are
// no longer written at all: --json keeps standard output for its objects
// alone. The progress line passes on unrecorded.
class RecordingConsole final : public ForwardingConsole {
 public:
  RecordingConsole(std::shared_ptr<Console> inner, RunRecord& record, const RunSecrets& secrets)
      : ForwardingConsole(inner), inner_(std::move(inner)), record_(record), secrets_(secrets) {}

  void out(std::string_view text) override;
  void item(std::string_view text) override;
  void err(std::string_view text) override;

  void hide_out() { hide_out_ = true; }
  // Writes `text` to standard output even when other lines are hidden.
  void out_always(std::string_view text) { inner_->out(secrets_.scrub(text)); }

 private:
  void record_lines(std::string_view text);

  std::shared_ptr<Console> inner_;
  RunRecord& record_;
  const RunSecrets& secrets_;
  bool hide_out_ = false;
  std::string partial_;  // an err() text that did not end its line yet
};

}  // namespace tallyhaven
