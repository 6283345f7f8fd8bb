#pragma once
// Whole files as tests read and write them, through the real file system.

#include <expected>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace tallyhaven::testing {

inline std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  return system_file_system()->read_file(path, std::size_t{1} << 31);
}

inline std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes) {
  return write_file(*system_file_system(), path, bytes);
}

}  // namespace tallyhaven::testing
