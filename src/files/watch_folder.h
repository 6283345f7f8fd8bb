#pragma once
// `watch`: finding downloaded Google Play reports in a folder and uploading
// the ones that are new or changed since they were last sent.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/env.h"
#include "sink/ingest.h"
#include "state/state.h"

namespace tallyhaven {

struct WatchScanResult {
  std::vector<std::string> errors;  // "{name}: {message}", in the order of the pass
  std::uint64_t pushed = 0;         // uploaded in this pass
  std::uint64_t unchanged = 0;      // same content as recorded in the state
  std::uint64_t skipped = 0;        // not a Play sales or earnings report name
};

// Names of unfinished downloads (browsers, gsutil, download managers),
// compared case-sensitively at the end of a file or folder name.
inline constexpr std::array<std::string_view, 5> PARTIAL_DOWNLOAD_SUFFIXES = {
    ".gstmp", ".tmp", ".part", ".crdownload", ".download"};

// How many levels of subfolders below the watched folder are searched.
inline constexpr int kWatchFolderDepthLimit = 3;

// Appends to `list` the paths of the files in `folder` and its subfolders,
// `depth` being the level of `folder` itself (0 for the watched folder).
// Hidden entries, the dry-run folder and partial downloads are left out;
// links to folders are followed (the depth limit bounds loops), and every
// other entry, a dangling link included, is listed. Error: "{folder}: {error}" for the first
// folder that cannot be listed, {folder} as passed to the call that failed.
// When `links` is given, the listed paths that are links themselves are
// added to it too.
std::expected<void, std::string> collect_report_files(FileSystem& files, const std::string& folder,
                                                      int depth, std::vector<std::string>& list,
                                                      std::unordered_set<std::string>* links = nullptr);

// One pass: every recognized report whose bytes differ from what the state
// records under its canonical path is unpacked, uploaded and recorded, and
// each upload is remembered through `store`. Writes one
// line per file (skips and uploads to standard output, errors to standard
// error). Ends early only with Unauthorized, or with a Message when the
// folder walk fails.
std::expected<WatchScanResult, IngestError> scan_watch_folder(
    const Env& env, IngestClient& client, const std::string& folder, State& state, StateStore& store);

// "watch {folder}: pushed N · unchanged N · skipped N · errors N\n".
std::string watch_summary_line(const std::string& folder, const WatchScanResult& result);

// What a repeating watch tells between its passes: `ended` right after a
// pass's summary line, `begins` right before the next pass (after the pause).
struct PassHooks {
  std::function<void(const WatchScanResult&)> ended;
  std::function<void()> begins;
};

// Runs passes, each starting from what the state holds then (store.load())
// and followed by store.finish() and by its summary line, which is written out
// before the pause of `every_minutes` minutes (slept one minute at a time
// through the environment's pause). Without `every_minutes`, or with 0,
// runs one pass and returns its result. Repeating passes return only the
// error that ends one, or the last pass once a stop is asked (stop_signal).
// Entries the store could not remember after a pass get their error line
// and count as one error of that pass. `hooks`, when given, hear of each pass of a
// repeating watch; a single pass is the caller's to tell.
std::expected<WatchScanResult, IngestError> watch_passes(
    const Env& env, IngestClient& client, const std::string& folder,
    std::optional<std::uint64_t> every_minutes, StateStore& store, const PassHooks* hooks = nullptr);

}  // namespace tallyhaven
