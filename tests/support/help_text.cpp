/*
 * Turns the program's usage text into lists that tests can compare with. Options are gathered from
 * the whole text, whereas commands and kinds come only from the lines between the COMMANDS heading
 * and the next empty line.
 */
#include "support/help_text.h"

#include <regex>
#include <sstream>

#include "support/process.h"

namespace tallyhaven::testing {
namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

HelpText parse_help(const std::string& usage) {
  HelpText help;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it) {
    help.options.insert(it->str());
  }

  std::istringstream lines(usage);
  bool in_commands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "COMMANDS") {
      in_commands = true;
      continue;
    }
    if (!in_commands) continue;
    if (line.empty()) break;
    if (auto kind = line.find("KIND: "); kind != std::string::npos) {
      help.kinds = words_of(line.substr(kind + 6));
      continue;
    }
    // Lines indented deeper, such as wrapped descriptions, have a blank at index 2 and are
    // skipped.
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] < 'a' || line[2] > 'z')
      continue;
    // The synopsis ends where the description column starts.
    std::string synopsis = line.substr(2, line.find("  ", 2) - 2);
    HelpCommand command;
    bool in_words = true;
    for (const auto& w : words_of(synopsis)) {
      if (w[0] == '<' || w[0] == '[' || w.starts_with("--")) in_words = false;
      if (in_words) command.words += (command.words.empty() ? "" : " ") + w;
      std::smatch m;
      // A search, not a full match, so that "[--kind" still yields "--kind".
      if (std::regex_search(w, m, option)) command.options.push_back(m.str());
    }
    help.commands.push_back(command);
  }
  return help;
}

std::string program_help() {
  RunOptions options;
  options.args = {"help"};
  return run_binary(TALLYHAVEN_BINARY, options).out;
}

}  // namespace tallyhaven::testing
