#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "state/state.h"

namespace tallyhaven {
std::string temporary_state_path(const std::string& path) {
  std::size_t name_start = path.rfind('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  // A dot that starts the name (".state") begins no extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".json.tmp";
  return path.substr(0, dot) + ".json.tmp";
}

std::expected<void, std::string> save_state(FileSystem& files, const State& state,
                                            const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto made = files.make_folders(folder); !made) {
      return std::unexpected("state dir " + folder + ": " + made.error());
    }
  }
  std::string temporary = temporary_state_path(path);
  if (auto written = write_file(files, temporary, state_text(state), Durability::OnDisk); !written) {
    return std::unexpected("state " + temporary + ": " + written.error());
  }
  if (auto renamed = files.rename(temporary, path); !renamed) {
    return std::unexpected("state " + path + ": " + renamed.error());
  }
  // Makes the rename itself durable.
  files.sync_folder(folder.empty() ? "." : folder);
  return {};
}

}  // namespace tallyhaven
