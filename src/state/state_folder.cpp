/*
 * Makes the folder part of a path and later syncs that folder, putting its name in front of each
 * error.
 */
#include "state/state_folder.h"

#include <filesystem>

namespace tallyhaven {

std::expected<std::string, std::string> make_state_folder(FileSystem& files, const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto made = files.make_folders(folder); !made) {
      return std::unexpected("state dir " + folder + ": " + made.error());
    }
  }
  return folder;
}

std::expected<void, std::string> sync_state_folder(FileSystem& files, const std::string& folder) {
  // A bare file name yields an empty folder, which here has to become the current directory.
  const std::string named = folder.empty() ? "." : folder;
  if (auto synced = files.sync_folder(named); !synced) {
    return std::unexpected("state dir " + named + ": " + synced.error());
  }
  return {};
}

}  // namespace tallyhaven
