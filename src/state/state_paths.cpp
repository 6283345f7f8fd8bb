#include "state/state_paths.h"

#include <filesystem>

namespace tallyhaven {

namespace fs = std::filesystem;

StatePaths state_paths_of(const std::string& file) {
  StatePaths paths;
  paths.file = file;
  paths.log = file + ".log";
  paths.lock = file + ".lock";
  paths.temporary = file + ".tmp";
  paths.folder = fs::path(file).parent_path().string();
  return paths;
}

namespace {

// Links deeper than this are a loop (the system's own bound is 40).
constexpr int kLinkHops = 40;

// The path that a chain of links at `path` ends in, where nothing stands
// yet: a link whose target is still to be made names the target, so that
// the first save creates it and leaves the link as it is.
std::string dangling_target(FileSystem& files, const std::string& path) {
  fs::path at(path);
  for (int hop = 0; hop < kLinkHops; ++hop) {
    auto target = files.read_link(at.string());
    if (!target) return at.string();
    const fs::path next(*target);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return path;
}

}  // namespace

StatePaths resolve_state_paths(FileSystem& files, const std::string& original) {
  // An existing file (or a link to one): its target, all links resolved.
  if (auto whole = files.canonical_path(original)) return state_paths_of(*whole);
  const std::string path = dangling_target(files, original);
  const fs::path written(path);
  const std::string folder = written.parent_path().string();
  if (auto canonical = files.canonical_path(folder.empty() ? "." : folder)) {
    return state_paths_of((fs::path(*canonical) / written.filename()).string());
  }
  return state_paths_of(path);
}

}  // namespace tallyhaven
