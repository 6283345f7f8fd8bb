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

// count takes in every key added, while the two newest_ fields are set together, and only by a key
// that names a month. A group can therefore have a count above 0 and both texts empty.
struct PushedGroup {
  std::size_t count = 0;
  std::string newest_month;  // empty while no key names a month
  std::string newest_key;
};

void add_key(PushedGroup& group, const std::string& key) {
  ++group.count;
  std::optional<std::string> month = month_of_key(key);
  // Months are compared as text, which follows the calendar as long as the year comes first at a
  // fixed width: "2024-09" sorts before "2024-10". The empty start value sorts before any month,
  // so the first month found is taken. With >= a later key of the same month replaces the earlier
  // one, so on a tie the last key in the map's order is shown.
  if (month && *month >= group.newest_month) {
    group.newest_month = *month;
    group.newest_key = key;
  }
}

// Empty text stands for "none found" inside PushedGroup; in the JSON that becomes null instead of
// "".
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json group_members(const PushedGroup& group) {
  return Json{{"count", group.count},
              {"newest_key", text_or_null(group.newest_key)},
              {"newest_month", text_or_null(group.newest_month)}};
}

// Two keys of which one names 2024-05 give "  local files: 2, newest month 2024-05 (...)" with
// that key in the brackets. An empty group ends after its 0, since there are no names to speak of.
std::string group_line(const std::string& label, const PushedGroup& group) {
  std::string line = "  " + label + ": " + std::to_string(group.count);
  if (group.count > 0) {
    line += group.newest_month.empty()
                ? std::string(", no report month in their names")
                : ", newest month " + group.newest_month + " (" + printable_line(group.newest_key) + ")";
  }
  return line + "\n";
}

std::string entries_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// What loading found, for --json.
Json file_members(const std::string& where, const std::optional<FileInfo>& info, const StateFindings& found) {
  using File = StateFindings::File;
  // A damaged file counts as readable too: its bytes could be read, only their content was of no
  // use. log_not_folded leaves out the skipped lines, so 5 lines with 2 skipped give 3, and it is
  // 0 when the log itself could not be read. Size and time are null when the file's details could
  // not be had.
  return Json{{"damaged", found.file == File::Damaged},
              {"exists", info.has_value()},
              {"log_not_folded", found.log_problem.empty() ? found.log.lines - found.log.skipped : 0},
              {"modified_unix", info ? Json(info->modified_unix) : Json(nullptr)},
              {"path", where},
              {"readable", found.file == File::Read || found.file == File::Damaged},
              {"size", info ? Json(info->size) : Json(nullptr)}};
}

// What loading found, each case said plainly.
Json show_file(const Env& env, const StatePaths& paths, const StateFindings& found, Console& out) {
  const std::string where = printable_line(paths.file);
  // This look at the file is separate from the read that filled `found`, so it can come back empty
  // even for a file that was read; the size line below is left out then.
  const std::optional<FileInfo> info = env.files->file_info(paths.file);
  // What the next sync still sees when the file is lost to it.
  const std::size_t logged = found.log_problem.empty() ? found.log.lines - found.log.skipped : 0;
  // Missing, damaged and unreadable all leave the next sync without the file's entries, but they
  // differ in what the user should expect: only the unreadable file is announced as left as it is.
  // In the damaged and unreadable cases `logged` decides the wording, because entries still in the
  // log are seen by the next sync and are not sent again.
  switch (found.file) {
    case StateFindings::File::Missing:
      out.out("state file " + where +
              (found.log_found ? ": not there yet (a run stopped before its fold; its log holds what it sent)\n"
                               : ": not there yet (no sync has recorded anything)\n"));
      break;
    case StateFindings::File::Read:
    case StateFindings::File::Damaged:
      out.out("state file " + where + "\n");
      if (info) {
        out.out("  " + std::to_string(info->size) + " bytes, last changed " +
                local_time_text(info->modified_unix) + " (local time)\n");
      }
      if (found.file == StateFindings::File::Damaged) {
        out.out("  damaged (" + printable_line(found.file_problem) + "): read as empty, so the next sync " +
                (logged > 0 ? "sees only the " + entries_text(logged) +
                                  " of the log below and sends again whatever else the file held\n"
                            : std::string("starts over as on a first run\n")));
      }
      break;
    case StateFindings::File::Unreadable:
      out.out("state file " + where + "\n");
      out.out("  can't be read (" + printable_line(found.file_problem) + "): the next sync " +
              (logged > 0 ? "sees only the " + entries_text(logged) +
                                " of the log below, sends again whatever else the file holds"
                          : std::string("sees it as empty and sends everything again")) +
              ", but leaves the file as it is\n");
      break;
  }
  const std::string log = printable_line(paths.log);
  // The counts in found.log mean something only when the log could be read, so its problem is
  // tested first. A log without lines gets no line at all.
  if (!found.log_problem.empty()) {
    out.out("  log " + log + " can't be read (" + printable_line(found.log_problem) +
            "): what it holds is not seen by the next sync\n");
  } else if (found.log.lines > 0) {
    std::string line = "  log " + log + ": " + entries_text(found.log.lines - found.log.skipped) +
                       " not folded into the file yet";
    if (found.log.skipped > 0) {
      // Only the first skipped line is named with its reason; the total follows when there is more
      // than one, so a badly broken log still takes one line.
      line += "; line " + std::to_string(found.log.first_skipped_line) + " skipped (" +
              printable_line(found.log.first_skipped_reason) + ")";
      if (found.log.skipped > 1) line += ", " + std::to_string(found.log.skipped) + " lines skipped in all";
    }
    out.out(line + "\n");
  }
  if (!found.lock_problem.empty()) {
    out.out("  read without the lock (" + printable_line(found.lock_problem) + ")\n");
  }
  return file_members(where, info, found);
}

Json show_sales(const State& state, std::chrono::year_month_day today, Console& out) {
  // All four members are set before the empty test, so the JSON has the same keys whether or not a
  // day is recorded.
  Json members{{"days", state.apple_sales.size()}, {"newest", nullptr}, {"oldest", nullptr},
               {"without_sales", 0}};
  if (state.apple_sales.empty()) {
    out.out("apple sales: no day recorded yet\n");
  } else {
    std::size_t no_sales = 0;
    // A day the store had no sales for is still recorded, with the text "no_data" as its entry, so
    // it counts among the days and is told apart only here.
    for (const auto& [day, entry] : state.apple_sales) no_sales += entry == "no_data" ? 1 : 0;
    // The map is ordered by its day keys, so the last key is the newest day and the first the
    // oldest. That holds only while the keys sort as text in date order.
    members["newest"] = printable_line(state.apple_sales.rbegin()->first);
    members["oldest"] = printable_line(state.apple_sales.begin()->first);
    members["without_sales"] = no_sales;
    out.out("apple sales: " + std::to_string(state.apple_sales.size()) + " day(s), newest " +
            printable_line(state.apple_sales.rbegin()->first) + ", oldest " +
            printable_line(state.apple_sales.begin()->first) + ", " + std::to_string(no_sales) +
            " of them without sales\n");
  }
  // The days come from the sales_days function of the sync's own header, given the loaded state
  // and today's date, so the forecast is not a second copy of the rule. The list runs from the
  // newest day to the oldest, hence "back to". It may be empty, and front() or back() on an empty
  // vector is undefined, so each use tests for that first.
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
  // With no app recorded the JSON gets an empty object, not null, so a reader can walk it either
  // way.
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
  // Built ahead of the empty test, so both groups are in the JSON with a count of 0 when nothing
  // was pushed.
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
  const StatePaths paths = resolve_state_paths(*env.files, run.state_path);
  const LoadedState loaded = read_state(*env.files, paths, StateReading{false, true, env.state_lock_wait});
  // Each show_ function writes its lines to the console and returns the matching JSON, so the
  // order of these calls is the order of the printed sections. The file comes first because its
  // condition explains why the sections after it may be empty.
  Json members{{"state_file", show_file(env, paths, loaded.found, out)}};
  members["apple_sales"] = show_sales(loaded.state, env.clock.local_date(), out);
  members["apple_reviews"] = show_reviews(loaded.state, out);
  members["pushed_files"] = show_pushed(loaded.state, out);
  // Nothing was sent, so the count is 0, and the line is empty because the text has already gone
  // to the console piece by piece.
  note_result(run.monitor, std::move(members), 0, "");
  return RunOutcome::success();
}

}  // namespace tallyhaven
