/*
 * Creates a uniquely named folder under the system's temporary directory, fills it with files on
 * request, and deletes the whole tree on destruction.
 */
#include "support/test_dirs.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tallyhaven::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyhaven-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removing entries needs write and search permission on the folder, which a test may have taken
  // away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

}  // namespace tallyhaven::testing
