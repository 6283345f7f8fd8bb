// `status`: what the state file remembers, for the morning after an
// unattended run. Read-only: the state is loaded the way a sync loads it
// and never saved.

#include <memory>
#include <optional>
#include <string>

#include "apple/sales_sync.h"
#include "base/text.h"
#include "files/play_report.h"
#include "google/installs.h"
#include "google/storage_sync.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"
#include "state/state.h"

namespace tallyhaven {

namespace {

// Passes everything on and remembers whether a warning was written, which
// is how load_state tells of a damaged file.
class NotingConsole final : public Console {
 public:
  explicit NotingConsole(std::shared_ptr<Console> inner) : inner_(std::move(inner)) {}
  void out(std::string_view text) override { inner_->out(text); }
  void err(std::string_view text) override {
    warned_ = true;
    inner_->err(text);
  }
  bool failed() const override { return inner_->failed(); }
  bool warned() const { return warned_; }

 private:
  std::shared_ptr<Console> inner_;
  bool warned_ = false;
};

// The report month a pushed file's key names: a Play sales or earnings
// report name, or an installs statistics name; none for anything else. The
// state keeps no time of its own for a push, so the month is the measure
// of "newest".
std::optional<std::string> month_of_key(const std::string& key) {
  const std::string name = last_segment(key);
  if (auto report = recognize_play_report(name)) return report->period;
  if (auto installs = parse_installs_name(name)) return installs->period;
  return std::nullopt;
}

struct PushedGroup {
  std::size_t count = 0;
  std::string newest_month;  // empty while no key names a month
  std::string newest_key;
};

void add_key(PushedGroup& group, const std::string& key) {
  ++group.count;
  std::optional<std::string> month = month_of_key(key);
  if (month && *month >= group.newest_month) {
    group.newest_month = *month;
    group.newest_key = key;
  }
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json group_members(const PushedGroup& group) {
  return Json{{"count", group.count},
              {"newest_key", text_or_null(group.newest_key)},
              {"newest_month", text_or_null(group.newest_month)}};
}

std::string group_line(const std::string& label, const PushedGroup& group) {
  std::string line = "  " + label + ": " + std::to_string(group.count);
  if (group.count > 0) {
    line += group.newest_month.empty()
                ? std::string(", no report month in their names")
                : ", newest month " + group.newest_month + " (" + printable_line(group.newest_key) + ")";
  }
  return line + "\n";
}

void show_file(const Env& env, const std::string& path, Console& out, bool& unreadable, Json& members) {
  const std::string where = printable_line(path);
  std::optional<FileInfo> info = env.files->file_info(path);
  unreadable = false;
  members = Json{{"damaged", false}, {"exists", info.has_value()}, {"modified_unix", nullptr},
                 {"path", where},    {"readable", false},          {"size", nullptr}};
  if (!info) {
    out.out("state file " + where + ": not there yet (no sync has recorded anything)\n");
    return;
  }
  members["modified_unix"] = info->modified_unix;
  members["size"] = info->size;
  out.out("state file " + where + "\n");
  out.out("  " + std::to_string(info->size) + " bytes, last changed " +
          local_time_text(info->modified_unix) + " (local time)\n");
  std::expected<std::string, std::string> bytes = env.files->read_file(path, kStateFileLimit);
  if (!bytes) {
    out.out("  can't be read (" + printable_line(bytes.error()) +
            "): the next sync starts over as on a first run\n");
    unreadable = true;
    return;
  }
  members["readable"] = true;
}

Json show_sales(const State& state, std::chrono::year_month_day today, Console& out) {
  Json members{{"days", state.apple_sales.size()}, {"newest", nullptr}, {"oldest", nullptr},
               {"without_sales", 0}};
  if (state.apple_sales.empty()) {
    out.out("apple sales: no day recorded yet\n");
  } else {
    std::size_t no_sales = 0;
    for (const auto& [day, entry] : state.apple_sales) no_sales += entry == "no_data" ? 1 : 0;
    members["newest"] = printable_line(state.apple_sales.rbegin()->first);
    members["oldest"] = printable_line(state.apple_sales.begin()->first);
    members["without_sales"] = no_sales;
    out.out("apple sales: " + std::to_string(state.apple_sales.size()) + " day(s), newest " +
            printable_line(state.apple_sales.rbegin()->first) + ", oldest " +
            printable_line(state.apple_sales.begin()->first) + ", " + std::to_string(no_sales) +
            " of them without sales\n");
  }
  std::vector<SalesDay> next = sales_days(std::nullopt, state, today);
  out.out("  the next `apple sync` checks " + std::to_string(next.size()) + " day(s) (" +
          (next.empty() ? std::string("-") : next.front().date) + " back to " +
          (next.empty() ? std::string("-") : next.back().date) + ")\n");
  members["next_days"] = next.size();
  members["next_from"] = next.empty() ? Json(nullptr) : Json(next.front().date);
  members["next_to"] = next.empty() ? Json(nullptr) : Json(next.back().date);
  return members;
}

Json show_reviews(const State& state, Console& out) {
  Json members = Json::object();
  if (state.apple_reviews.empty()) {
    out.out("apple reviews: none recorded yet\n");
    return members;
  }
  out.out("apple reviews: " + std::to_string(state.apple_reviews.size()) + " app(s)\n");
  for (const auto& [app, ids] : state.apple_reviews) {
    members[printable_line(app)] = ids.size();
    out.out("  app " + printable_line(app) + ": " + std::to_string(ids.size()) + " review(s)\n");
  }
  return members;
}

Json show_pushed(const State& state, Console& out) {
  PushedGroup bucket;
  PushedGroup local;
  for (const auto& [key, fingerprint] : state.pushed_files) {
    add_key(key.starts_with("gs://") ? bucket : local, key);
  }
  Json members{{"bucket_objects", group_members(bucket)},
               {"count", state.pushed_files.size()},
               {"local_files", group_members(local)}};
  if (state.pushed_files.empty()) {
    out.out("pushed files: none recorded yet\n");
    return members;
  }
  out.out("pushed files: " + std::to_string(state.pushed_files.size()) + "\n");
  out.out(group_line("bucket objects", bucket));
  out.out(group_line("local files", local));
  return members;
}

}  // namespace

RunOutcome run_status(const Env& env, const RunContext& run, const StatusRequest&) {
  Console& out = *env.console;
  bool unreadable = false;
  Json file;
  show_file(env, run.state_path, out, unreadable, file);

  auto noting = std::make_shared<NotingConsole>(env.console);
  Env reading = env;
  reading.console = noting;
  const State state = load_state(reading, run.state_path);
  if (noting->warned() && !unreadable) {
    file["damaged"] = true;
    out.out("  damaged: read as empty, so the next sync starts over as on a first run\n");
  }
  Json members{{"state_file", file}};
  members["apple_sales"] = show_sales(state, env.clock.local_date(), out);
  members["apple_reviews"] = show_reviews(state, out);
  members["pushed_files"] = show_pushed(state, out);
  note_result(run.monitor, std::move(members), 0, "");
  return RunOutcome::success();
}

}  // namespace tallyhaven
