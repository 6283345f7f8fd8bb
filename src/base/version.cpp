/*
 * Turns the build's version macro into a string at one place.
 */
#include "base/version.h"

#ifndef TALLYHAVEN_VERSION
#error "the build defines TALLYHAVEN_VERSION from the project version"
#endif

namespace tallyhaven {

const char* program_version() { return TALLYHAVEN_VERSION; }

}  // namespace tallyhaven
