// `make demo` and `make test` are the same two commands on macOS, where the
// tools are BSD's and /bin/bash is bash 3.2, and a Mac user pastes the
// README's macOS steps as they stand. So the scripts those two commands run,
// the Makefile's recipes and those steps are searched for what only GNU's
// tools or a later bash have. The Debian package and the fuzz targets are
// built on Debian only: scripts/build-deb, scripts/fuzz and the deb and
// fuzz recipes are left out.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace tallyhaven::testing {
namespace {

const std::string kSource = TALLYHAVEN_SOURCE_DIR;

struct Construct {
  const char* pattern;
  const char* why;
};

const Construct kGnuOrNewBashOnly[] = {
    // GNU's tools
    {R"(\brealpath\b)", "realpath is on macOS only from 13 on, and without -m or --relative-to"},
    {R"(\breadlink\s+(-\w+\s+)*-\w*f)", "readlink -f is GNU's"},
    {R"(\bsed\s+(-\w+\s+)*-\w*[ur]\b)", "sed -u and -r are GNU's"},
    {R"(\bsed\s+(.*\s)?-i\s+(?!''|""))", "sed -i without a suffix is GNU's (macOS: sed -i '')"},
    {R"(\bstat\s+(-\w+\s+)*(-c|--format|--printf)\b)", "stat -c is GNU's (macOS: stat -f)"},
    {R"(\bdate\s+(.*\s)?(-d|--date)\b)", "date -d is GNU's"},
    {R"(\bgrep\s+(-\w+\s+)*-\w*P)", "grep -P is GNU's"},
    {R"(\bfind\b.*\s-printf\b)", "find -printf is GNU's"},
    {R"(\bxargs\s+(-\w+\s+)*-\w*r\b)", "xargs -r is GNU's"},
    {R"(\bsort\s+(-\w+\s+)*-\w*V)", "sort -V is GNU's"},
    {R"(\bhead\s+-[nc]\s*-\d)", "a negative count of head is GNU's"},
    {R"(\binstall\s+(-\w+\s+)*-\w*D)", "install -D is GNU's"},
    {R"(\bbase64\s+(-\w+\s+)*-w)", "base64 -w is GNU's"},
    {R"((^|[\s;&|({])(timeout|stdbuf|setsid|flock|tac|sha256sum|md5sum)\s)", "macOS does not have this program"},
    // bash after 3.2
    {R"(\b(declare|local|typeset)\s+-\w*[An])", "associative arrays and name references need bash 4"},
    {R"(\b(mapfile|readarray|coproc)\b)", "mapfile, readarray and coproc need bash 4"},
    {R"(\$\{#?\w+(\[[^\]]*\])?(,,?|\^\^?)\})", "${x,,} and ${x^^} need bash 4"},
    {R"(&>>|\|&)", "&>> and |& need bash 4"},
    {R"(\[\[\s+-v\s)", "[[ -v ]] needs bash 4.2"},
    {R"(;;&|;&)", "a case that falls through needs bash 4"},
    {R"(\bwait\s+-n\b)", "wait -n needs bash 4.3"},
    {R"(\bshopt\s+-s\s+(globstar|lastpipe|autocd|direxpand))", "this shell option needs bash 4"},
    {R"(\$\{\w+\[-\d+\]\})", "a negative array index needs bash 4.3"},
    {R"(\$EPOCH(SECONDS|REALTIME))", "$EPOCHSECONDS needs bash 5"},
    {R"(printf\s+(-v\s+\w+\s+)?['"][^'"]*%\()", "printf's %(...)T needs bash 4.2"},
};

// What one line of shell uses that macOS lacks, as "why: line".
std::vector<std::string> gnu_only_uses(const std::string& line) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> out;
    for (const Construct& c : kGnuOrNewBashOnly) out.emplace_back(c.pattern);
    return out;
  }();
  std::vector<std::string> found;
  if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#') return found;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (std::regex_search(line, patterns[i])) found.push_back(std::string(kGnuOrNewBashOnly[i].why) + ": " + line);
  }
  return found;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string source_text(const std::string& relative) {
  auto text = read_whole_file(kSource + "/" + relative);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The Makefile's lines but the recipes of the targets that build on Debian only.
std::vector<std::string> makefile_lines_for_macos() {
  const std::set<std::string> debian_only = {"deb", "fuzz"};
  std::vector<std::string> out;
  bool skipping = false;
  for (const std::string& line : lines_of(source_text("Makefile"))) {
    if (!line.empty() && line[0] != '\t' && line[0] != '#') {
      const std::size_t colon = line.find(':');
      skipping = colon != std::string::npos && line.compare(colon, 2, ":=") != 0 &&
                 debian_only.contains(line.substr(0, colon));
    }
    if (!skipping) out.push_back(line);
  }
  return out;
}

// The lines of the README's shell blocks in the sections about macOS.
std::vector<std::string> readme_macos_steps() {
  std::vector<std::string> out;
  bool in_macos_section = false, in_block = false, in_shell_block = false;
  for (const std::string& line : lines_of(source_text("README.md"))) {
    if (line.starts_with("```")) {
      in_block = !in_block;
      in_shell_block = in_block && line == "```sh";
    } else if (!in_block && line.starts_with("#")) {
      in_macos_section = line.find("macOS") != std::string::npos;
    } else if (in_macos_section && in_shell_block) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(PortableScripts, TheSearchFindsWhatMacOSLacksAndPassesItsOwnWays) {
  struct Case {
    const char* line;
    bool flagged;
  };
  const Case cases[] = {
      {R"(work=$(realpath -m "${2:-build/demo}"))", true},
      {R"(work=$(cd "$dir" && pwd -P))", false},
      {R"(sed -u -E 's@a@b@')", true},
      {R"(sed -E 's@a@b@')", false},
      {R"(sed -i 's|a|b|' file)", true},
      {R"(sed -i '' 's|a|b|' file)", false},
      {R"(size=$(stat -c %s "$f"))", true},
      {R"(size=$(stat -f %z "$f"))", false},
      {R"(timeout 60 zsh -f)", true},
      {R"(JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2))", false},
      {R"(declare -A seen)", true},
      {R"(lower=${name,,})", true},
      {R"(if [ ${#missing[@]} -gt 0 ]; then)", false},
      {R"(make test &>> log)", true},
      {R"(  # comment: sed -i 's/a/b/' would be GNU's)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!gnu_only_uses(c.line).empty(), c.flagged) << c.line;
}

TEST(PortableScripts, WhatMakeDemoAndMakeTestRunUsesWhatMacOSHas) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sources;
  for (const char* script : {"scripts/demo", "scripts/run-tests", "scripts/install-deps", "scripts/uninstall"}) {
    sources.emplace_back(script, lines_of(source_text(script)));
  }
  sources.emplace_back("Makefile", makefile_lines_for_macos());
  sources.emplace_back("README.md (macOS)", readme_macos_steps());
  EXPECT_GE(sources.back().second.size(), 10u) << "the README's macOS steps were not found";
  for (const auto& [name, lines] : sources) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      for (std::string& use : gnu_only_uses(line)) found.push_back(std::move(use));
    }
    EXPECT_TRUE(found.empty()) << name << ":\n  " << ::testing::PrintToString(found);
  }
}

}  // namespace
}  // namespace tallyhaven::testing
