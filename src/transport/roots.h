#pragma once
// The public root certificates compiled into the program (generated at build
// time from the configured PEM bundle).

#include <string_view>

namespace tallyhaven {

// The PEM text of every built-in root certificate, concatenated.
std::string_view builtin_roots_pem();

}  // namespace tallyhaven
