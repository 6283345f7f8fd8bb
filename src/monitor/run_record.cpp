/*
 * Cuts redacted standard error text into whole lines, keeps the error and warning ones in the
 * run's record, and turns that record into messages and an error count. Lines are stored with
 * their markers, so the same prefix tests decide what is kept and, later, which list a line joins.
 * Past the cap only the two counters grow.
 */
#include "monitor/run_record.h"

#include <optional>

#include "base/text.h"

namespace tallyhaven {

namespace {

constexpr std::string_view kWarning = "warning: ";

// The message of an error line without its marker; none for other lines
// (the progress and notes that some steps write there).
std::optional<std::string_view> error_message(std::string_view line) {
  // No marker is a prefix of another, so their order is free: "  error 7: gone" yields "7: gone",
  // while an unindented "error 7" is no error line.
  for (std::string_view marker : {"error: ", "  error: ", "  error "}) {
    if (line.starts_with(marker)) return line.substr(marker.size());
  }
  return std::nullopt;
}

}  // namespace

bool is_error_line(std::string_view line) { return error_message(line).has_value(); }
bool is_warning_line(std::string_view line) { return line.starts_with(kWarning); }

std::vector<std::string> error_messages(const RunRecord& record) {
  std::vector<std::string> messages;
  for (const std::string& line : record.err_lines) {
    if (auto message = error_message(line)) messages.push_back(printable_line(*message));
  }
  if (record.err_lines_left_out > 0) {
    messages.push_back(std::to_string(record.err_lines_left_out) + " more line(s) of standard error left out");
  }
  return messages;
}

std::vector<std::string> warning_messages(const RunRecord& record) {
  std::vector<std::string> messages;
  for (const std::string& line : record.err_lines) {
    if (line.starts_with(kWarning)) messages.push_back(printable_line(line.substr(kWarning.size())));
  }
  return messages;
}

std::uint64_t error_count(const RunRecord& record) {
  std::uint64_t count = 0;
  for (const std::string& line : record.err_lines) count += is_error_line(line) ? 1 : 0;
  return count + record.error_lines_left_out;
}

void RecordingConsole::out(std::string_view text) {
  if (!hide_out_) inner_->out(secrets_.scrub(text));
}

void RecordingConsole::item(std::string_view text) {
  if (!hide_out_) inner_->item(secrets_.scrub(text));
}

void RecordingConsole::err(std::string_view text) {
  // Redacted once, before both uses, so the record holds no more than the inner console was given.
  const std::string scrubbed = secrets_.scrub(text);
  inner_->err(scrubbed);
  record_lines(scrubbed);
}

void RecordingConsole::record_lines(std::string_view text) {
  // Text may arrive in pieces: "error: a\nwarn" records "error: a" and holds "warn" until "ing:
  // b\n" completes it.
  partial_.append(text);
  std::size_t start = 0;
  for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    const std::string_view line = std::string_view(partial_).substr(start, end - start);
    start = end + 1;
    // The notes (--verbose's request lines) tell how, not what went wrong.
    const bool error = is_error_line(line);
    if (!error && !is_warning_line(line)) continue;
    if (record_.err_lines.size() < kMostRecordedLines) {
      record_.err_lines.emplace_back(line);
    } else {
      // Two errors and three warnings past the cap add 5 here and 2 below.
      ++record_.err_lines_left_out;
      record_.error_lines_left_out += error ? 1 : 0;
    }
  }
  // Erased only after the loop, because each line is a view into this buffer.
  partial_.erase(0, start);
}

}  // namespace tallyhaven
