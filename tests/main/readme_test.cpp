// The README as a new user reads it: a quick start before the reference,
// and the lines that copy what the program says agreeing with it.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/usage.h"
#include "support/file_bytes.h"

namespace tallyhaven::testing {
namespace {

std::vector<std::string> readme_lines() {
  auto text = read_whole_file(std::string(TALLYHAVEN_SOURCE_DIR) + "/README.md");
  EXPECT_TRUE(text.has_value());
  std::vector<std::string> lines;
  std::istringstream in(text.value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the section under `heading`, up to the next heading of any level.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> out;
  bool in = false, fenced = false;
  for (const std::string& line : lines) {
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("#")) {
      if (in) break;
      in = line == heading;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// From a fresh clone to a scheduled sync before any reference text: the
// first section, at most 15 lines, with every step.
TEST(Readme, AQuickStartComesFirstAndIsShort) {
  const std::vector<std::string> lines = readme_lines();
  std::string first_section;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("## ")) {
      first_section = line;
      break;
    }
  }
  EXPECT_EQ(first_section, "## Quick start");
  std::vector<std::string> quick = section(lines, "## Quick start");
  while (!quick.empty() && quick.back().empty()) quick.pop_back();
  EXPECT_LE(quick.size(), 15u);
  std::string text;
  for (const std::string& line : quick) text += line + "\n";
  for (const char* step : {"make install", "tallyhaven-collect init", "tallyhaven-collect check",
                           "tallyhaven-collect apple sync", "crontab -e",
                           "/usr/local/bin/tallyhaven-collect -q apple sync"}) {
    EXPECT_NE(text.find(step), std::string::npos) << "the quick start leaves out " << step;
  }
}

TEST(Readme, SaysHowToUpgradeAndRemove) {
  std::string text;
  for (const std::string& line : section(readme_lines(), "### Upgrading and removing")) text += line + "\n";
  for (const char* part : {"git pull", "state file carries over", "make uninstall", "apt remove"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

// The synopsis and every crontab line say what the program and cron do.
TEST(Readme, CopiesTheProgramsSynopsisAndNamesItByItsPathForCron) {
  const std::string usage = usage_text();
  const std::string synopsis = usage.substr(usage.find("USAGE\n  ") + 8, usage.find('\n', usage.find("USAGE\n  ") + 8) -
                                                                          usage.find("USAGE\n  ") - 8);
  bool found = false;
  const std::regex cron_line(R"(^#?\s*[0-9*,/-]+ [0-9*,/-]+ \* \* \* (.*)$)");
  for (const std::string& line : readme_lines()) {
    if (line == synopsis) found = true;
    std::smatch m;
    if (std::regex_match(line, m, cron_line)) {
      EXPECT_TRUE(m[1].str().find("/tallyhaven-collect") != std::string::npos) << "cron's PATH lacks it: " << line;
    }
  }
  EXPECT_TRUE(found) << "the README's synopsis is not the program's: " << synopsis;

  auto page = read_whole_file(std::string(TALLYHAVEN_SOURCE_DIR) + "/man/tallyhaven-collect.1");
  ASSERT_TRUE(page.has_value());
  std::istringstream in(*page);
  int cron_lines = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, cron_line)) continue;
    ++cron_lines;
    EXPECT_TRUE(m[1].str().find("/tallyhaven\\-collect") != std::string::npos) << "cron's PATH lacks it: " << line;
  }
  EXPECT_GE(cron_lines, 1);
}

}  // namespace
}  // namespace tallyhaven::testing
