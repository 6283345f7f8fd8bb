#pragma once

namespace tallyhaven {

// The program's version ("0.2.0"), as the build sets it (CMake's project
// version): the version line, the User-Agent and the heartbeat all show it.
const char* program_version();

}  // namespace tallyhaven
