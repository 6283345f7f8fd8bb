/*
 * Writes the whole state as text over the old file by way of a temporary file, creating the folder
 * first because both files need it. Failures come back as text that names the path of the step
 * that failed.
 */
#include <expected>
#include <string>

#include "base/file_system.h"
#include "base/replace_file.h"
#include "state/state_folder.h"
#include "state/state_store.h"

namespace tallyhaven {

std::expected<void, std::string> save_state(FileSystem& files, const State& state, const StatePaths& paths) {
  auto folder = make_state_folder(files, paths.file);
  if (!folder) return std::unexpected(folder.error());
  auto replaced = replace_file(files, paths.file, state_text(state), Replacement{paths.temporary});
  if (replaced) return {};
  const FileError& error = replaced.error().error;
  switch (replaced.error().step) {
    case ReplaceStep::Temporary: return std::unexpected("state " + paths.temporary + ": " + error);
    case ReplaceStep::Rename: return std::unexpected("state " + paths.file + ": " + error);
    // Leaves the switch for the return below, which names the folder, since this step concerns the
    // folder and not either file.
    case ReplaceStep::SyncFolder: break;
  }
  return std::unexpected("state dir " + folder_of(paths.file) + ": " + error);
}

std::expected<void, std::string> save_state(FileSystem& files, const State& state, const std::string& path) {
  return save_state(files, state, resolve_state_paths(files, path));
}

}  // namespace tallyhaven
