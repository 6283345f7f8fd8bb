/*
 * Replaces a file by filling a new one beside it and renaming that over the old, giving up at the
 * first step that fails.
 */
#include "base/replace_file.h"

#include <filesystem>

namespace tallyhaven {

std::string folder_of(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::expected<void, ReplaceFailure> replace_file(FileSystem& files, const std::string& path,
                                                 std::string_view bytes, const Replacement& how) {
  auto failed = [](ReplaceStep step, FileError error) {
    return std::unexpected(ReplaceFailure{step, std::move(error)});
  };
  if (auto removed = files.remove(how.temporary); !removed) return failed(ReplaceStep::Temporary, removed.error());
  const WriteMode mode = how.readable_by_all ? WriteMode::CreateReadable : WriteMode::CreateNew;
  if (auto written = write_file(files, how.temporary, bytes, Durability::OnDisk, mode); !written) {
    return failed(ReplaceStep::Temporary, written.error());
  }
  // Comes only after the bytes are on disk; otherwise a crash could leave `path` naming an
  // incomplete file.
  if (auto renamed = files.rename(how.temporary, path); !renamed) return failed(ReplaceStep::Rename, renamed.error());
  // The new name is part of the folder's data, which the file's own sync does not cover.
  if (auto synced = files.sync_folder(folder_of(path)); !synced) return failed(ReplaceStep::SyncFolder, synced.error());
  return {};
}

}  // namespace tallyhaven
