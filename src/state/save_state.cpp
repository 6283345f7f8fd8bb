#include <expected>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "state/state_folder.h"
#include "state/state_store.h"

namespace tallyhaven {
namespace {

// The temporary file is made anew: whatever sits at its path (a file left
// by a crash, or a link planted to make the save overwrite another file)
// is removed, never written through or truncated.
std::expected<void, std::string> write_temporary(FileSystem& files, const std::string& temporary,
                                                 std::string_view bytes) {
  if (auto removed = files.remove(temporary); !removed) return removed;
  return write_file(files, temporary, bytes, Durability::OnDisk, WriteMode::CreateNew);
}

}  // namespace

std::expected<void, std::string> save_state(FileSystem& files, const State& state, const StatePaths& paths) {
  auto folder = make_state_folder(files, paths.file);
  if (!folder) return std::unexpected(folder.error());
  if (auto written = write_temporary(files, paths.temporary, state_text(state)); !written) {
    return std::unexpected("state " + paths.temporary + ": " + written.error());
  }
  if (auto renamed = files.rename(paths.temporary, paths.file); !renamed) {
    return std::unexpected("state " + paths.file + ": " + renamed.error());
  }
  // Makes the rename itself durable.
  return sync_state_folder(files, *folder);
}

std::expected<void, std::string> save_state(FileSystem& files, const State& state, const std::string& path) {
  return save_state(files, state, resolve_state_paths(files, path));
}

}  // namespace tallyhaven
