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

StatePaths resolve_state_paths(FileSystem& files, const std::string& path) {
  // An existing file (or a link to one): its target, all links resolved.
  if (auto whole = files.canonical_path(path)) return state_paths_of(*whole);
  const fs::path written(path);
  const std::string folder = written.parent_path().string();
  if (auto canonical = files.canonical_path(folder.empty() ? "." : folder)) {
    return state_paths_of((fs::path(*canonical) / written.filename()).string());
  }
  return state_paths_of(path);
}

}  // namespace tallyhaven
