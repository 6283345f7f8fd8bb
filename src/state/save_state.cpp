#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "state/state.h"

namespace tallyhaven {
namespace {

// Makes the rename itself durable. The new file is already in place when
// this runs, and some file systems refuse fsync on a folder, so a failure
// here changes nothing about the result.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string temporary_state_path(const std::string& path) {
  std::size_t name_start = path.rfind('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  // A dot that starts the name (".state") begins no extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".json.tmp";
  return path.substr(0, dot) + ".json.tmp";
}

std::expected<void, std::string> save_state(const State& state, const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("state dir " + folder + ": " + ec.message());
  }
  std::string temporary = temporary_state_path(path);
  if (auto written = write_whole_file_durably(temporary, state_text(state)); !written) {
    return std::unexpected("state " + temporary + ": " + written.error());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return std::unexpected("state " + path + ": " + os_error_text(errno));
  }
  sync_folder(folder.empty() ? "." : folder);
  return {};
}

}  // namespace tallyhaven
