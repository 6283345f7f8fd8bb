/*
 * Keeps a Prometheus text file with six gauges for each command, so that one run updates its own
 * command's samples and leaves the others' figures standing. record_metrics takes a lock, reads
 * the old file into a map by command, puts the new run in its place, renders the whole map again
 * and replaces the file. Reading goes from lines to samples to CommandMetrics; writing goes back
 * through metrics_text. Both directions share kFamilies, whose order ties each name to its field,
 * and lock, read and replace must stay in that order or a parallel run's samples are lost.
 */
#include "monitor/metrics.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/replace_file.h"
#include "base/text.h"

namespace tallyhaven {

namespace {

// Our own file is a few dozen lines.
constexpr std::size_t kMetricsFileLimit = 1024 * 1024;
// Another run holds the lock only while it rewrites the file.
constexpr std::chrono::milliseconds kLockWait{5000};

struct Family {
  const char* name;
  const char* help;
};

// The position in this table is the link to the data: sample_value and read_command_metrics both
// use the index to pick the field. Moving or adding an entry means changing both of them as well.
constexpr std::array<Family, 6> kFamilies = {{
    {"tallyhaven_collect_last_run_timestamp_seconds", "When the last run of the command ended, in Unix seconds."},
    {"tallyhaven_collect_last_success_timestamp_seconds",
     "When the last run of the command that ended with exit status 0 ended, in Unix seconds; 0 for never."},
    {"tallyhaven_collect_last_exit_status", "The exit status of the last run of the command."},
    {"tallyhaven_collect_last_duration_seconds", "How long the last run of the command took, in seconds."},
    {"tallyhaven_collect_last_items_sent", "What the last run of the command sent: reports, days, batch items, files."},
    {"tallyhaven_collect_last_errors", "The errors that the last run of the command met."},
}};

// Three decimals, so 12.3456 becomes "12.346"; snprintf cuts anything longer than the buffer
// instead of running over it.
std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The default case stands for index 5, the errors; a further family would print that count too
// until it gets a case of its own.
std::string sample_value(const CommandMetrics& m, std::size_t family) {
  switch (family) {
    case 0: return std::to_string(m.last_run_unix);
    case 1: return std::to_string(m.last_success_unix);
    case 2: return std::to_string(m.exit_status);
    case 3: return number_text(m.duration_seconds);
    case 4: return std::to_string(m.items_sent);
    default: return std::to_string(m.errors);
  }
}

// A label value as the exposition format writes it: backslash, double
// quote and line feed escaped, the three escapes read_labels undoes.
std::string escaped_label(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// A digit may not come first: "a1" is a name, "1a" is not.
bool is_name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// `{a="x",b="y"}` at the front of `rest`, which it consumes.
std::expected<std::map<std::string, std::string>, std::string> read_labels(std::string_view& rest) {
  std::map<std::string, std::string> labels;
  // The caller has already seen the "{", so there is a character to remove.
  rest.remove_prefix(1);  // "{"
  for (;;) {
    if (rest.starts_with("}")) {
      rest.remove_prefix(1);
      return labels;
    }
    std::size_t n = 0;
    while (n < rest.size() && is_name_char(rest[n], n == 0)) ++n;
    // The size tests come before the index they guard, so a line that ends after the name or after
    // "=" is an error and not a read past the end.
    if (n == 0 || n >= rest.size() || rest[n] != '=' || n + 1 >= rest.size() || rest[n + 1] != '"') {
      return std::unexpected(std::string("a label is not name=\"value\""));
    }
    std::string name(rest.substr(0, n));
    // Drops the name, "=" and the opening quote: for command="x" n is 7 and 9 characters go.
    rest.remove_prefix(n + 2);
    std::string value;
    for (;;) {
      if (rest.empty()) return std::unexpected(std::string("a label value does not end"));
      const char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') break;
      if (c == '\\') {
        if (rest.empty()) return std::unexpected(std::string("a label value does not end"));
        const char escaped = rest.front();
        rest.remove_prefix(1);
        if (escaped == 'n') value += '\n';
        else if (escaped == '\\' || escaped == '"') value += escaped;
        else return std::unexpected(std::string("a label value holds an unknown escape"));
      } else {
        value += c;
      }
    }
    // A label name given twice keeps its last value.
    labels[name] = value;
    // Since the loop starts by looking for "}", a comma right before it is accepted, as in
    // {a="x",}.
    if (rest.starts_with(",")) rest.remove_prefix(1);
    else if (!rest.starts_with("}")) return std::unexpected(std::string("labels are not separated by \",\""));
  }
}

bool is_number(std::string_view text) {
  if (text == "NaN" || text == "+Inf" || text == "-Inf") return true;
  // strtod needs a terminating zero, which a view into the middle of a text does not have, hence
  // the copy. It must also use up every character, so "12x" is refused.
  std::string copy(text);
  char* end = nullptr;
  std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size();
}

std::expected<MetricSample, std::string> read_sample(std::string_view line) {
  MetricSample sample;
  std::size_t n = 0;
  while (n < line.size() && is_name_char(line[n], n == 0)) ++n;
  if (n == 0) return std::unexpected(std::string("no metric name"));
  sample.name = std::string(line.substr(0, n));
  std::string_view rest = line.substr(n);
  if (rest.starts_with("{")) {
    auto labels = read_labels(rest);
    if (!labels) return std::unexpected(labels.error());
    sample.labels = std::move(*labels);
  }
  if (!rest.starts_with(" ")) return std::unexpected(std::string("no blank before the value"));
  rest.remove_prefix(1);
  // The format allows a timestamp after the value, but a sample with one, such as "name 5 1700",
  // is refused.
  if (rest.find(' ') != std::string_view::npos) return std::unexpected(std::string("a sample with a timestamp"));
  if (!is_number(rest)) return std::unexpected("`" + printable_line(rest) + "` is not a number");
  // The value stays text, so each reader can convert it to its own type; a large whole number does
  // not lose digits by passing through a double.
  sample.value = std::string(rest);
  return sample;
}

// Returns true only when the whole text was used, so "1.5" read as a whole number stops at the
// point and fails. `out` may have been changed even then, so a caller must not use it after false.
template <typename Number>
bool read_whole(const std::string& text, Number& out) {
  char* end = nullptr;
  if constexpr (std::is_same_v<Number, double>) {
    out = std::strtod(text.c_str(), &end);
  } else if constexpr (std::is_signed_v<Number>) {
    out = static_cast<Number>(std::strtoll(text.c_str(), &end, 10));
  } else {
    // strtoull accepts a minus sign and wraps the value round, which would turn "-1" into a huge
    // count.
    if (text.starts_with("-")) return false;
    out = static_cast<Number>(std::strtoull(text.c_str(), &end, 10));
  }
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

// One bad line fails the whole text, and its error names the line. Blank and comment lines are
// skipped but counted, so the number matches what an editor shows. A last line without a line feed
// is read like the others.
std::expected<std::vector<MetricSample>, std::string> parse_metric_samples(std::string_view text) {
  std::vector<MetricSample> samples;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with("#")) continue;
    auto sample = read_sample(line);
    if (!sample) return std::unexpected("line " + std::to_string(number) + ": " + sample.error());
    samples.push_back(std::move(*sample));
  }
  return samples;
}

// Text that does not parse gives an empty map, without a message: the caller then writes the file
// anew with only its own command in it. Samples without a command label are passed over.
MetricsByCommand read_command_metrics(std::string_view text) {
  MetricsByCommand metrics;
  auto samples = parse_metric_samples(text);
  if (!samples) return metrics;
  for (const MetricSample& sample : *samples) {
    auto command = sample.labels.find("command");
    if (command == sample.labels.end() || command->second.empty()) continue;
    CommandMetrics& m = metrics[command->second];
    bool read = true;
    if (sample.name == kFamilies[0].name) read = read_whole(sample.value, m.last_run_unix);
    else if (sample.name == kFamilies[1].name) read = read_whole(sample.value, m.last_success_unix);
    else if (sample.name == kFamilies[2].name) read = read_whole(sample.value, m.exit_status);
    else if (sample.name == kFamilies[3].name) read = read_whole(sample.value, m.duration_seconds);
    else if (sample.name == kFamilies[4].name) read = read_whole(sample.value, m.items_sent);
    else if (sample.name == kFamilies[5].name) read = read_whole(sample.value, m.errors);
    if (!read) metrics.erase(command->second);
  }
  return metrics;
}

std::string metrics_text(const MetricsByCommand& metrics) {
  std::string text;
  // Families are the outer loop because the format wants all samples of a metric together under
  // its HELP and TYPE lines. For two commands each header is followed by two samples.
  for (std::size_t family = 0; family < kFamilies.size(); ++family) {
    text += std::string("# HELP ") + kFamilies[family].name + " " + kFamilies[family].help + "\n";
    text += std::string("# TYPE ") + kFamilies[family].name + " gauge\n";
    for (const auto& [command, m] : metrics) {
      // A label read back from the file may hold anything.
      text += std::string(kFamilies[family].name) + "{command=\"" + escaped_label(command) + "\"} " +
              sample_value(m, family) + "\n";
    }
  }
  return text;
}

// Stays in the folder of `path`: "m.prom" and run 42 give "m.prom.42.tmp".
std::string metrics_temporary_path(const std::string& path, long run_id) {
  return path + "." + std::to_string(run_id) + ".tmp";
}

std::expected<void, std::string> record_metrics(const Env& env, const std::string& path,
                                                std::string_view command, CommandMetrics run) {
  FileSystem& files = *env.files;
  // Two runs that end at once would otherwise each drop the other's
  // samples. Where no lock can be had, the file is still written: losing a
  // sample to a rare overlap beats never writing one; the warning says so.
  const std::string lock_path = path + ".lock";
  // `lock` is a local of the whole function, so it is still there when the file is replaced; the
  // read below has to happen after it is taken.
  auto lock = files.lock(lock_path, LockRequest{LockKind::Exclusive, true, kLockWait});
  std::string unlocked;  // said once the file was written without the lock
  if (!lock) {
    const std::string why = lock.error().code() == EWOULDBLOCK
                                ? "another run held the lock for " + std::to_string(kLockWait.count() / 1000) + " s"
                                : std::string(lock.error());
    unlocked = "warning: metrics file " + printable_line(path) + ": lock " + printable_line(lock_path) +
               " not taken (" + printable_line(why) + "); written without it\n";
  }
  MetricsByCommand metrics;
  // A missing file is the first run's; an unreadable one is rewritten whole.
  if (auto text = files.read_file(path, kMetricsFileLimit)) metrics = read_command_metrics(*text);
  auto earlier = metrics.find(command);
  // A failed run must not wipe out the time of the last good one: after exit status 1 the earlier
  // last_success_unix is carried over. Without an earlier entry the value the caller passed in
  // stands.
  if (run.exit_status != 0 && earlier != metrics.end()) run.last_success_unix = earlier->second.last_success_unix;
  metrics[std::string(command)] = run;
  // A name of this run's own: without the lock two runs may write at once.
  // The exporter reads the file as another user, and the samples are no
  // secret: readable by all, whatever the umask of the service.
  const Replacement how{metrics_temporary_path(path, static_cast<long>(::getpid())), true};
  auto replaced = replace_file(files, path, metrics_text(metrics), how);
  if (!replaced) {
    // A failure at SyncFolder is the one case treated as leaving no temporary file to remove. The
    // result of the removal is dropped, so the caller gets the error that came first.
    if (replaced.error().step != ReplaceStep::SyncFolder) (void)files.remove(how.temporary);
    return std::unexpected(std::string(replaced.error().error));
  }
  // Said only after the replacement succeeded, because the text states that the file was written.
  if (!unlocked.empty()) env.console->err(unlocked);
  return {};
}

}  // namespace tallyhaven
