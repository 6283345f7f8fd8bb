#pragma once
// Where the state lives: the state file and the files beside it, derived
// once per run from the configured path.

#include <string>

#include "base/file_system.h"

namespace tallyhaven {

struct StatePaths {
  std::string file;       // the state file itself, a final link followed
  std::string log;        // "{file}.log": entries remembered since the last fold
  std::string lock;       // "{file}.lock": held by every append, fold and load
  std::string temporary;  // "{file}.tmp": what a save writes before its rename
  std::string folder;     // the folder of `file`, "" when the path names none
};

// The paths for the state file at `path`. The folder is taken as its
// canonical path and a link at `path` is followed to its target, so that
// two spellings of one state (a link, "..", a linked folder) share one
// lock and one log, and a save replaces the target, not the link; a link
// whose target does not exist yet names that target, which the first save
// creates. A folder that does not exist yet is taken as written.
StatePaths resolve_state_paths(FileSystem& files, const std::string& path);

// The paths derived from `file` as it stands, without resolving anything.
StatePaths state_paths_of(const std::string& file);

}  // namespace tallyhaven
