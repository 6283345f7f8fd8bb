#pragma once
// The help of one command (`help apple sync`, `apple sync --help`,
// `push -h`), taken from the manual page so that the two say the same:
// the command's entry gives the synopsis, the description and the options,
// and the page's EXAMPLES give the first example that runs the command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhaven {

// The command that a help request names: its arguments without "help",
// "-h" and "--help", read as a command line ("apple sync", "push", ...);
// none when they name no command that has an entry of its own.
std::optional<std::string> help_topic(const std::vector<std::string>& args);

// The rejection of a help request that names no command (`help bogus`,
// `apple snyc --help`), with the command it most likely misspells; none
// when it names one, or nothing (`help` alone gives the usage text).
std::optional<std::string> help_rejection(const std::vector<std::string>& args);

// The help text of `command` (one of help_topic's answers) rendered from
// the manual page `page` (roff, man macros); none when the page has no
// entry for it. Lines are wrapped at 80 columns and end in line feeds.
std::optional<std::string> command_help(std::string_view page, std::string_view command);

// The manual page built into the program.
std::string_view builtin_manual_page();

}  // namespace tallyhaven
