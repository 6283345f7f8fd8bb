#pragma once
// What a bug report needs to know about this build.

#include <string>

namespace tallyhaven {

// The lines after the version line of `version --verbose`: the versions of
// the libraries the program runs with (as loaded, not as compiled against)
// and how it was built. Each line ends in a line feed.
std::string build_details();

}  // namespace tallyhaven
