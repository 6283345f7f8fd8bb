// The Homebrew formula is run only by brew on a Mac, so what can be checked
// here is: Ruby accepts it, the build options it sets exist, what it
// installs from the checkout is there, and its test block passes when its
// commands are run with this build of the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = TALLYHAVEN_SOURCE_DIR;
const std::string kFormula = kSource + "/packaging/homebrew/tallyhaven-collect.rb";

std::string read_source(const std::string& path) {
  auto text = read_whole_file(path);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

std::vector<std::string> matches_of(const std::string& text, const std::regex& pattern, int group = 1) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str(group));
  }
  return out;
}

// The text of a double-quoted Ruby string with the escapes that the formula uses.
std::string ruby_string(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) {
      ++i;
      out += quoted[i] == 'n' ? '\n' : quoted[i];
    } else {
      out += quoted[i];
    }
  }
  return out;
}

// The part of the formula from `start` to the line that ends it ("  end").
std::string block_of(const std::string& formula, const std::string& start) {
  const std::size_t from = formula.find(start);
  if (from == std::string::npos) return "";
  const std::size_t to = formula.find("\n  end\n", from);
  return formula.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(HomebrewFormula, RubyAcceptsItsSyntax) {
  const std::string ruby = program_on_path("ruby");
  if (ruby.empty()) GTEST_SKIP() << "ruby is not installed: the formula's syntax is not checked";
  RunOptions options;
  options.args = {"-c", kFormula};
  RunResult r = run_binary(ruby, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Syntax OK\n") << r.err;
}

TEST(HomebrewFormula, BuildsFromGitWithOptionsThatExistAndInstallsFilesThatDo) {
  const std::string formula = read_source(kFormula);
  EXPECT_TRUE(std::regex_search(formula, std::regex(R"(\n  head "https://[^"]+\.git", branch: "main"\n)")));
  EXPECT_EQ(formula.find("\n  url "), std::string::npos) << "no release tarball exists yet";
  for (const char* dependency : {"cmake", "curl", "libzip", "nlohmann-json", "openssl@3", "tomlplusplus", "utf8proc",
                                 "ca-certificates", "pkgconf"}) {
    EXPECT_NE(formula.find(std::string("depends_on \"") + dependency + "\""), std::string::npos) << dependency;
  }
  EXPECT_NE(formula.find(R"(system "cmake", "--install", "build", "--strip")"), std::string::npos);

  const std::string cmake_lists = read_source(kSource + "/CMakeLists.txt");
  const std::vector<std::string> options = matches_of(formula, std::regex(R"(-D(\w+)=)"));
  EXPECT_GE(options.size(), 6u);
  for (const std::string& option : options) {
    const std::regex declared("(option|set)\\(" + option + "\\b[^)]*");
    EXPECT_TRUE(std::regex_search(cmake_lists, declared)) << option << " is not an option of CMakeLists.txt";
  }
  // Homebrew's places for the completions (the man page goes where cmake
  // --install puts it, share/man/man1, which is Homebrew's too).
  for (const char* place : {"bash_completion", "zsh_completion", "fish_completion"}) {
    EXPECT_NE(formula.find(std::string("#{") + place + ".relative_path_from(prefix)}"), std::string::npos) << place;
  }

  const std::vector<std::string> installed =
      matches_of(block_of(formula, "def install"), std::regex(R"re("(examples/[^"]+)")re"));
  EXPECT_FALSE(installed.empty());
  for (const std::string& path : installed) EXPECT_TRUE(fs::exists(kSource + "/" + path)) << path;
}

// The test block's commands, run with this build: the version line matches
// its pattern, and its dry-run push of the shipped example succeeds, writes
// the request log and no state.
TEST(HomebrewFormula, ItsTestBlockPassesWithThisProgram) {
  const std::string test_block = block_of(read_source(kFormula), "test do");
  ASSERT_FALSE(test_block.empty());

  std::smatch version_pattern;
  ASSERT_TRUE(std::regex_search(test_block, version_pattern, std::regex(R"(assert_match\(/(.+)/, shell_output)")));
  RunOptions version;
  version.args = {"version"};
  const std::string version_line = run_binary(TALLYHAVEN_BINARY, version).out;
  EXPECT_TRUE(std::regex_search(version_line, std::regex(version_pattern[1].str(), std::regex::multiline)))
      << version_pattern[1] << " against " << version_line;

  std::smatch config;
  const std::regex config_write(R"re(\(testpath/"([^"]+)"\)\.write "((?:[^"\\]|\\.)*)")re");
  ASSERT_TRUE(std::regex_search(test_block, config, config_write));
  std::smatch push;
  const std::regex push_call(R"(system bin/"tallyhaven-collect",([^\n]*,\n)*[^\n]*\n)");
  ASSERT_TRUE(std::regex_search(test_block, push, push_call));
  // Every argument in turn: a quoted word, testpath/"file" or doc/"examples/...".
  std::vector<std::string> args;
  TempDir testpath;
  const std::string push_text = push.str().substr(push.str().find(',') + 1);
  const std::regex arg(R"re(\s*(?:(testpath|doc)/)?"([^"]*)")re");
  for (auto it = std::sregex_iterator(push_text.begin(), push_text.end(), arg); it != std::sregex_iterator(); ++it) {
    const std::string base = (*it)[1].str(), word = (*it)[2].str();
    if (base == "testpath") args.push_back((testpath.path() / word).string());
    else if (base == "doc") args.push_back(kSource + "/" + word);  // installed from the checkout
    else args.push_back(word);
  }
  ASSERT_GE(args.size(), 4u) << push.str();
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.begin() + 4),
            (std::vector<std::string>{"--dry-run", "push"}));

  testpath.write(config[1].str(), ruby_string(config[2].str()));
  RunOptions run;
  run.args = args;
  run.cwd = testpath.path().string();
  run.env = {{"HOME", testpath.path().string()}};
  RunResult r = run_binary(TALLYHAVEN_BINARY, run);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_regular_file(testpath.path() / "tallyhaven-dry-run/requests.jsonl")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(testpath.path() / "state.json"));
}

}  // namespace
}  // namespace tallyhaven::testing
