// The manual page: clean under both formatters, and naming everything the
// program's own usage text names, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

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
  std::string page = rendered_page();
  for (const auto& command : help.commands) {
    EXPECT_NE(page.find(" " + command.words + " "), std::string::npos) << command.words;
  }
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
