#pragma once
// What the program's usage text names: its commands, options and report
// kinds. Tests of the manual page and the completions compare against it, so
// those follow the program instead of a copy of its word list.

#include <set>
#include <string>
#include <vector>

namespace tallyhaven::testing {

struct HelpCommand {
  std::string words;                 // "apple sync", "push", "version"
  std::vector<std::string> options;  // the options on its line: "--kind", "--period", ...
};

struct HelpText {
  std::vector<HelpCommand> commands;  // in the order of the text
  std::set<std::string> options;      // every "--word" anywhere in the text
  std::vector<std::string> kinds;     // the words after "KIND:"
};

// Reads the COMMANDS section: a command line starts with two blanks and a
// lower-case letter, and its words end at the first `<`, `[` or `--` word.
HelpText parse_help(const std::string& usage);

// The program's own usage text (`tallyhaven-collect help`).
std::string program_help();

}  // namespace tallyhaven::testing
