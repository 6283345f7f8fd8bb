#include "files/watch_folder.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

#include "base/digest.h"
#include "base/file_system.h"
#include "base/gzip.h"
#include "base/text.h"
#include "files/play_report.h"
#include "files/report_file.h"
#include "collect/fetch_ahead.h"
#include "collect/run_phase.h"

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
  env.console->err("  error " + printable_line(name) + ": " + printable_line(message) + "\n");
  result.errors.push_back(name + ": " + message);
}

// The same file must give the same key from one run to the next, however
// the folder was named on the command line: its canonical path. Resolving
// each folder once and each file by its folder costs nothing a file instead
// of a walk over every component.
class StateKeys {
 public:
  // `links`: the paths that are links themselves, as the listing found them.
  StateKeys(FileSystem& files, const std::unordered_set<std::string>& links)
      : files_(files), links_(links) {}

  std::string of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || links_.contains(path)) return whole(path);
    const std::string folder = path.substr(0, slash);
    auto known = folders_.find(folder);
    if (known == folders_.end()) known = folders_.emplace(folder, files_.canonical_path(folder)).first;
    if (!known->second) return whole(path);
    return to_valid_utf8(*known->second + path.substr(slash));
  }

 private:
  std::string whole(const std::string& path) {
    std::optional<std::string> canonical = files_.canonical_path(path);
    return to_valid_utf8(canonical ? *canonical : path);
  }

  FileSystem& files_;
  const std::unordered_set<std::string>& links_;
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

// Component by component, so "a/b" comes before "a-c": a "/" sorts before
// every other byte.
bool component_order(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One file's bytes as read, and their digest; or why they could not be read.
struct ReadFile {
  std::string path;
  std::expected<std::string, std::string> bytes;
  std::string digest;  // of the bytes, when read
};

ReadFile read_and_hash(const Env& env, const std::string& path) {
  ReadFile file{path, env.files->read_file(path, kUnpackedLimit), {}};
  if (file.bytes) file.digest = sha256_hex(*file.bytes);
  return file;
}

// Uploads one recognized file, read as `file`; only Unauthorized is
// returned as an error, every other failure is written and counted in
// `result`. `uploading` is told just after the upload went out ahead of its
// answer, so that the next file can be read while it is in flight.
std::expected<void, IngestError> push_changed_file(const Env& env, IngestClient& client, ReadFile file,
                                                   const std::string& name, const PlayReportName& report,
                                                   State& state, StateStore& store, StateKeys& keys,
                                                   WatchScanResult& result, const std::function<void()>& uploading) {
  if (!file.bytes) {
    note_error(env, result, name, file.bytes.error());
    return {};
  }
  std::string key = keys.of(file.path);
  if (auto known = state.pushed_files.find(key);
      known != state.pushed_files.end() && known->second == file.digest) {
    ++result.unchanged;
    return {};
  }
  auto content = read_report_for_upload(name, std::move(*file.bytes));
  if (!content) {
    note_error(env, result, name, content.error());
    return {};
  }
  const ReportUpload upload = report_upload_of(report.kind, report.period, std::move(*content));
  upload_report_ahead(client, upload);
  uploading();
  auto answer = upload_report(client, upload);
  if (!answer) {
    if (answer.error().is_unauthorized()) return std::unexpected(answer.error());
    note_error(env, result, name, answer.error().message);
    return {};
  }
  env.console->item("  " + printable_line(name) + " \u2192 " + report.kind + " " + report.period + ": " +
            answer_status(*answer) + "\n");
  ++result.pushed;
  store.remember(state, StateEntry{StateMap::PushedFiles, key, file.digest});
  return {};
}

// Whether the file at `path` still has to be sent: its bytes differ from
// what the state records under its key (or cannot be read now).
bool still_to_send(const Env& env, const std::string& path, const State& state, StateKeys& keys) {
  auto bytes = env.files->read_file(path, kUnpackedLimit);
  if (!bytes) return true;
  auto known = state.pushed_files.find(keys.of(path));
  return known == state.pushed_files.end() || known->second != sha256_hex(*bytes);
}

}  // namespace

std::expected<void, std::string> collect_report_files(FileSystem& files, const std::string& folder,
                                                      int depth, std::vector<std::string>& list,
                                                      std::unordered_set<std::string>* links) {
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
      if (auto walked = collect_report_files(files, path, depth + 1, list, links); !walked) return walked;
      continue;
    }
    if (entry.is_link && links != nullptr) links->insert(path);
    list.push_back(path);
  }
  return {};
}

std::expected<WatchScanResult, IngestError> scan_watch_folder(
    const Env& env, IngestClient& client, const std::string& folder, State& state, StateStore& store) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> links;
  if (auto walked = collect_report_files(*env.files, folder, 0, paths, &links); !walked) {
    return std::unexpected(IngestError::text(walked.error()));
  }
  // Component by component, so "a/b" comes before "a-c".
  std::sort(paths.begin(), paths.end(), component_order);
  StateKeys keys(*env.files, links);
  WatchScanResult result;
  Phase phase(env.clock);
  PhaseScope watched(phase, {&client.phase});
  PhaseProgress progress(*env.console, "watch " + printable_line(folder), paths.size());
  // While a file uploads, the next report file is read and hashed; it is
  // used when its turn comes.
  std::optional<ReadFile> read_ahead;
  const FetchAhead ahead(
      [&](std::size_t index) { return recognize_play_report(to_valid_utf8(file_name_of(paths[index]))).has_value(); },
      [&](std::size_t index) { read_ahead = read_and_hash(env, paths[index]); });
  auto handle = [&](const std::string& path, std::size_t done) -> std::expected<void, IngestError> {
    std::string name = to_valid_utf8(file_name_of(path));
    progress.at(done, name);
    auto report = recognize_play_report(name);
    if (!report) {
      env.console->item("  skip " + printable_line(name) +
                ": not a Google Play salesreport_/earnings_ file (use `push --kind --period`)\n");
      ++result.skipped;
      return {};
    }
    ReadFile file = read_ahead && read_ahead->path == path ? std::move(*read_ahead) : read_and_hash(env, path);
    read_ahead.reset();
    const auto index = static_cast<std::size_t>(&path - paths.data());
    return push_changed_file(env, client, std::move(file), name, *report, state, store, keys, result,
                             [&] { ahead.before_upload(phase, index); });
  };
  // The files not tried stay unrecorded, so the next pass tries them;
  // only those new or changed since they were sent are left to send.
  auto left_to_send = [&](const std::string& p) {
    return recognize_play_report(to_valid_utf8(file_name_of(p))).has_value() && still_to_send(env, p, state, keys);
  };
  std::expected<std::optional<std::string>, IngestError> stop = run_phase(phase, paths, handle, left_to_send, "file");
  if (!stop) return std::unexpected(stop.error());
  if (*stop) {
    env.console->err("  error: " + **stop + "\n");
    result.errors.push_back(std::move(**stop));
  }
  return result;
}

std::string watch_summary_line(const std::string& folder, const WatchScanResult& result) {
  const std::string dot = " \u00B7 ";
  return "watch " + printable_line(folder) + ": pushed " + std::to_string(result.pushed) + dot + "unchanged " +
         std::to_string(result.unchanged) + dot + "skipped " + std::to_string(result.skipped) +
         dot + "errors " + std::to_string(result.errors.size()) + "\n";
}

std::expected<WatchScanResult, IngestError> watch_passes(
    const Env& env, IngestClient& client, const std::string& folder,
    std::optional<std::uint64_t> every_minutes, StateStore& store, const PassHooks* hooks) {
  const std::uint64_t every = every_minutes.value_or(0);
  for (;;) {
    // Read anew at each pass, so that a pass decides from what every run
    // recorded until now, not only this one.
    State& state = store.load();
    // Each pass asks the ingest service afresh: an outage found by the
    // last pass may be over.
    client.health.clear();
    auto pass = scan_watch_folder(env, client, folder, state, store);
    // Each pass ends like a run, so that a repeating watch stopped in its
    // pause leaves the file whole, and before the summary line, which
    // tells the pass is done.
    store.finish();
    if (!pass) return pass;
    // What the store could not remember fails this pass, and the next.
    if (report_unsaved_state(*env.console, store)) pass->errors.push_back("state: not remembered");
    // A repeating watch writes a log of passes: each says when it ended.
    std::string summary = watch_summary_line(folder, *pass);
    if (every > 0) summary = local_time_text(env.clock.unix_seconds()) + " " + summary;
    env.console->out(summary);  // out before the pause
    if (every == 0) return pass;
    if (hooks != nullptr && hooks->ended) hooks->ended(*pass);
    // Minute by minute, so that no count of minutes can overflow a duration.
    for (std::uint64_t minute = 0; minute < every && stop_signal() == 0; ++minute) env.pause(std::chrono::minutes(1));
    if (stop_signal() != 0) return pass;
    if (hooks != nullptr && hooks->begins) hooks->begins();
  }
}

}  // namespace tallyhaven
