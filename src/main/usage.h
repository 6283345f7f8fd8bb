#pragma once
// The texts of the help and version requests.

#include <string>

namespace tallyhaven {

// The whole usage text, ending in a line feed.
std::string usage_text();
// "tallyhaven-collect {version}\n".
std::string version_line();

}  // namespace tallyhaven
