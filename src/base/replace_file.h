#pragma once
// Replacing a file whole, so that a crash or a planted link never leaves a
// half-written file or writes through to another one.

#include <expected>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace tallyhaven {

struct Replacement {
  // Where the bytes are written before the rename, beside the file. Two
  // writers that may overlap without a lock need names of their own.
  std::string temporary;
  // Readable by every user (0644) whatever the umask, for files that
  // another program reads as another user; otherwise the user's default.
  bool readable_by_all = false;
};

enum class ReplaceStep {
  Temporary,   // writing the temporary file (the error names `temporary`)
  Rename,      // renaming it over the file (the temporary file stays)
  SyncFolder,  // making the rename durable: the file is new, maybe not on disk yet
};

struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Temporary;
  FileError error;
};

// Writes `bytes` to `path`: whatever stands at the temporary path (a file
// left by a crash, a link planted there) is removed, never written through;
// the temporary file is made anew (O_EXCL, no link followed), synced and
// renamed over `path`, which replaces a link standing at `path` rather than
// its target; then the folder is synced. Nothing is cleaned up on failure.
std::expected<void, ReplaceFailure> replace_file(FileSystem& files, const std::string& path,
                                                 std::string_view bytes, const Replacement& how);

// The folder of `path` as a sync names it: "." for a path without one.
std::string folder_of(const std::string& path);

}  // namespace tallyhaven
