#include <expected>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "state/state.h"
#include "state/state_folder.h"

namespace tallyhaven {
std::string temporary_state_path(const std::string& path) {
  std::size_t name_start = path.rfind('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  // A dot that starts the name (".state") begins no extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".json.tmp";
  return path.substr(0, dot) + ".json.tmp";
}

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

std::expected<void, std::string> save_state(FileSystem& files, const State& state,
                                            const std::string& path) {
  auto folder = make_state_folder(files, path);
  if (!folder) return std::unexpected(folder.error());
  std::string temporary = temporary_state_path(path);
  if (auto written = write_temporary(files, temporary, state_text(state)); !written) {
    return std::unexpected("state " + temporary + ": " + written.error());
  }
  if (auto renamed = files.rename(temporary, path); !renamed) {
    return std::unexpected("state " + path + ": " + renamed.error());
  }
  // Makes the rename itself durable.
  sync_state_folder(files, *folder);
  return {};
}

}  // namespace tallyhaven
