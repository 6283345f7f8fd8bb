#pragma once
// The folder that holds the state file and the files beside it.

#include <expected>
#include <string>

#include "base/file_system.h"

namespace tallyhaven {

// The folder part of the state file's `path` ("" when it has none), made
// with its parents. Error: "state dir {folder}: {error}".
std::expected<std::string, std::string> make_state_folder(FileSystem& files, const std::string& path);

// Makes the creation or renaming of a file in `folder` (from
// make_state_folder) durable. Error: "state dir {folder}: {error}"; a file
// system that cannot sync folders at all is no error.
std::expected<void, std::string> sync_state_folder(FileSystem& files, const std::string& folder);

}  // namespace tallyhaven
