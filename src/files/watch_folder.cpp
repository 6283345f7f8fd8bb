#include "files/watch_folder.h"

#include <algorithm>
#include <filesystem>

#include "base/digest.h"
#include "base/file_system.h"
#include "base/gzip.h"
#include "base/text.h"
#include "files/play_report.h"
#include "files/report_file.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;

bool left_out(const std::string& entry) {
  if (entry.starts_with('.') || entry == "tallyhaven-dry-run") return true;
  return std::any_of(PARTIAL_DOWNLOAD_SUFFIXES.begin(), PARTIAL_DOWNLOAD_SUFFIXES.end(),
                     [&entry](std::string_view suffix) { return entry.ends_with(suffix); });
}

void note_error(const Env& env, WatchScanResult& result, const std::string& name,
                const std::string& message) {
  env.console->err("  error " + name + ": " + message + "\n");
  result.errors.push_back(name + ": " + message);
}

// The same file must give the same key from one run to the next, however
// the folder was named on the command line.
std::string state_key(const Env& env, const std::string& path) {
  std::optional<std::string> canonical = env.files->canonical_path(path);
  return to_valid_utf8(canonical ? *canonical : path);
}

// Uploads one recognized file; only Unauthorized is returned as an error,
// every other failure is written and counted in `result`.
std::expected<void, IngestError> push_changed_file(const Env& env, IngestClient& client,
                                                   const std::string& path, const std::string& name,
                                                   const PlayReportName& report, State& state,
                                                   const std::optional<std::string>& save_path,
                                                   WatchScanResult& result) {
  auto bytes = env.files->read_file(path, kUnpackedLimit);
  if (!bytes) {
    note_error(env, result, name, bytes.error());
    return {};
  }
  std::string key = state_key(env, path);
  std::string digest = sha256_hex(*bytes);
  if (auto known = state.pushed_files.find(key);
      known != state.pushed_files.end() && known->second == digest) {
    ++result.unchanged;
    return {};
  }
  auto content = read_report_file(name, std::move(*bytes));
  if (!content) {
    note_error(env, result, name, content.error());
    return {};
  }
  ReportUpload upload;
  upload.kind = report.kind;
  upload.period = report.period;
  upload.body = std::move(content->bytes);
  upload.content_type = content_type_for(content->upload_name);
  upload.filename = content->upload_name;
  auto answer = upload_report(client, upload);
  if (!answer) {
    if (answer.error().is_unauthorized()) return std::unexpected(answer.error());
    note_error(env, result, name, answer.error().message);
    return {};
  }
  env.console->out("  " + name + " \u2192 " + report.kind + " " + report.period + ": " +
            answer_status(*answer) + "\n");
  ++result.pushed;
  remember_in_state(env, save_path, state, StateEntry{StateMap::PushedFiles, key, digest});
  return {};
}

}  // namespace

std::expected<void, std::string> collect_report_files(FileSystem& files, const std::string& folder,
                                                      int depth, std::vector<std::string>& list) {
  auto entries = files.list_folder(folder);
  if (!entries) return std::unexpected(folder + ": " + entries.error());
  for (const FolderEntry& entry : *entries) {
    if (left_out(entry.name)) continue;
    const std::string path = (fs::path(folder) / entry.name).string();
    // Follows links. An entry whose target cannot be reached (a dangling
    // link) is no folder; it is listed like a file, so that a report name
    // behind it shows up as an error instead of vanishing.
    if (entry.is_folder) {
      if (depth >= kWatchFolderDepthLimit) continue;
      if (auto walked = collect_report_files(files, path, depth + 1, list); !walked) return walked;
      continue;
    }
    list.push_back(path);
  }
  return {};
}

std::expected<WatchScanResult, IngestError> scan_watch_folder(
    const Env& env, IngestClient& client, const std::string& folder, State& state,
    const std::optional<std::string>& save_path) {
  std::vector<std::string> paths;
  if (auto walked = collect_report_files(*env.files, folder, 0, paths); !walked) {
    return std::unexpected(IngestError::text(walked.error()));
  }
  // Component by component, so "a/b" comes before "a-c".
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  WatchScanResult result;
  for (const std::string& path : paths) {
    std::string name = to_valid_utf8(fs::path(path).filename().string());
    auto report = recognize_play_report(name);
    if (!report) {
      env.console->out("  skip " + name +
                ": not a Google Play salesreport_/earnings_ file (use `push --kind --period`)\n");
      ++result.skipped;
      continue;
    }
    if (auto pushed = push_changed_file(env, client, path, name, *report, state, save_path, result);
        !pushed) {
      return std::unexpected(pushed.error());
    }
  }
  return result;
}

std::string watch_summary_line(const std::string& folder, const WatchScanResult& result) {
  const std::string dot = " \u00B7 ";
  return "watch " + folder + ": pushed " + std::to_string(result.pushed) + dot + "unchanged " +
         std::to_string(result.unchanged) + dot + "skipped " + std::to_string(result.skipped) +
         dot + "errors " + std::to_string(result.errors.size()) + "\n";
}

std::expected<WatchScanResult, IngestError> watch_passes(
    const Env& env, IngestClient& client, const std::string& folder,
    std::optional<std::uint64_t> every_minutes, State& state,
    const std::optional<std::string>& save_path) {
  const std::uint64_t every = every_minutes.value_or(0);
  for (;;) {
    auto pass = scan_watch_folder(env, client, folder, state, save_path);
    // Each pass ends like a run, so that a repeating watch stopped in its
    // pause leaves the file whole, and before the summary line, which
    // tells the pass is done.
    fold_state_at_end(env, save_path);
    if (!pass) return pass;
    env.console->out(watch_summary_line(folder, *pass));  // out before the pause
    if (every == 0) return pass;
    // Minute by minute, so that no count of minutes can overflow a duration.
    for (std::uint64_t minute = 0; minute < every; ++minute) env.pause(std::chrono::minutes(1));
  }
}

}  // namespace tallyhaven
