#pragma once
// Finding the tools that tests run (mandoc, bash, zsh, fish, cmake).

#include <string>

namespace tallyhaven::testing {

// The full path of `name` in a folder of $PATH, or "" when it is in none.
std::string program_on_path(const std::string& name);

}  // namespace tallyhaven::testing
