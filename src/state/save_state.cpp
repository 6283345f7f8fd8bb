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

namespace {

// The temporary file is made anew: whatever sits at its path (a file left
// by a crash, or a link planted to make the save overwrite another file)
// is removed, never written through or truncated.
std::expected<void, std::string> write_temporary(FileSystem& files, const std::string& temporary,
                                                 std::string_view bytes) {
  if (auto removed = files.remove(temporary); !removed) return removed;
  auto file = files.open_for_writing(temporary, WriteMode::CreateNew);
  if (!file) return std::unexpected(file.error());
  auto written = (*file)->append(bytes);
  if (written) written = (*file)->sync();
  auto closed = (*file)->close();
  if (!written) return written;
  return closed;
}

}  // namespace

std::expected<void, std::string> save_state(FileSystem& files, const State& state,
                                            const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto made = files.make_folders(folder); !made) {
      return std::unexpected("state dir " + folder + ": " + made.error());
    }
  }
  std::string temporary = temporary_state_path(path);
  if (auto written = write_temporary(files, temporary, state_text(state)); !written) {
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
