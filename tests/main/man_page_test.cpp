// The manual page: clean under both formatters, and naming everything the
// program's own usage text names, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/help_text.h"
#include "support/process.h"
#include "support/programs.h"

namespace tallyhaven::testing {
namespace {

const std::string kPage = std::string(TALLYHAVEN_SOURCE_DIR) + "/man/tallyhaven-collect.1";

RunResult run_tool(const std::string& name, std::vector<std::string> args) {
  std::string tool = program_on_path(name);
  if (tool.empty()) return {127, "", name + " is not installed (scripts/install-deps installs it)"};
  RunOptions options;
  options.args = std::move(args);
  options.env = {{"LC_ALL", "C.UTF-8"}};
  return run_binary(tool, options);
}

// The page as a reader sees it, on one line: mandoc neither hyphenates nor
// keeps the overstrike of bold and underlined text once it is removed here.
std::string rendered_page() {
  RunResult r = run_tool("mandoc", {"-T", "ascii", "-O", "width=200", kPage});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string plain;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (i + 1 < r.out.size() && r.out[i + 1] == '\b') {
      ++i;
      continue;
    }
    plain += r.out[i];
  }
  return std::regex_replace(plain, std::regex("\\s+"), " ");
}

// The tags of the COMMANDS section's entries, as plain text: "apple sync [--days N]".
std::vector<std::string> command_entries() {
  std::ifstream in(kPage);
  std::vector<std::string> tags;
  bool in_commands = false;
  bool tag_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) in_commands = line == ".SH COMMANDS";
    if (!in_commands) continue;
    if (tag_next) {
      if (line.starts_with(".")) line = line.substr(line.find(' ') + 1);
      line = std::regex_replace(line, std::regex(R"(\\f[BIRP]|")"), "");
      tags.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
    }
    tag_next = line == ".TP";
  }
  return tags;
}

TEST(ManPage, MandocFindsNothingToReport) {
  RunResult r = run_tool("mandoc", {"-T", "lint", "-W", "style", kPage});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ManPage, GroffWarnsAboutNothing) {
  RunResult r = run_tool("groff", {"-ww", "-z", "-t", "-man", "-Tutf8", kPage});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ManPage, NamesEveryCommandOptionAndKindOfTheUsageText) {
  HelpText help = parse_help(program_help());
  ASSERT_GE(help.commands.size(), 6u);
  ASSERT_EQ(help.kinds.size(), 7u);
  // Each command has an entry of its own.
  std::vector<std::string> entries = command_entries();
  for (const auto& command : help.commands) {
    bool found = std::ranges::any_of(entries, [&](const std::string& tag) {
      return tag == command.words || tag.starts_with(command.words + " ");
    });
    EXPECT_TRUE(found) << command.words;
  }
  std::string page = rendered_page();
  for (const auto& option : help.options) EXPECT_NE(page.find(option), std::string::npos) << option;
  for (const auto& kind : help.kinds) EXPECT_NE(page.find(kind), std::string::npos) << kind;
}

TEST(ManPage, CarriesTheProgramsVersion) {
  RunOptions options;
  options.args = {"version"};
  std::string version = run_binary(TALLYHAVEN_BINARY, options).out;
  ASSERT_FALSE(version.empty());
  version.pop_back();  // the line break

  std::ifstream in(kPage);
  std::string line;
  while (std::getline(in, line) && !line.starts_with(".TH ")) {
  }
  EXPECT_NE(line.find("\"" + version + "\""), std::string::npos) << line;
  EXPECT_NE(rendered_page().find("Prints " + version + "."), std::string::npos);
}

}  // namespace
}  // namespace tallyhaven::testing
