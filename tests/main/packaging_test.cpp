// What an install and the Debian package are made of.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

namespace fs = std::filesystem;

// The whole output with its line break, such as "tallyhaven-collect 0.2.0\n". The exit status is
// not looked at, so a program that fails shows up as a text that does not match.
std::string program_version() {
  RunOptions options;
  options.args = {"version"};
  return run_binary(TALLYHAVEN_BINARY, options).out;
}

TEST(DebianChangelog, LatestEntryIsTheProgramsVersion) {
  std::ifstream in(std::string(TALLYHAVEN_SOURCE_DIR) + "/debian/changelog");
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  // "tallyhaven-collect (0.2.0-1) unstable; urgency=medium": the upstream
  // version is what stands before the last `-`, the Debian revision.
  auto open = first.find(" (");
  auto close = first.find(')');
  // Both positions must be real before the arithmetic below, where npos would wrap round to a
  // small number.
  ASSERT_NE(open, std::string::npos) << first;
  ASSERT_NE(close, std::string::npos) << first;
  std::string package = first.substr(0, open);
  // Skips the space and the parenthesis. In the example above open is 18 and close is 27, so this
  // takes 7 characters from 20: "0.2.0-1".
  std::string version = first.substr(open + 2, close - open - 2);
  // Searching from the end keeps any earlier `-` in the upstream version. With no `-` at all,
  // rfind gives npos and the whole version is kept.
  std::string upstream = version.substr(0, version.rfind('-'));
  EXPECT_EQ(package, "tallyhaven-collect");
  EXPECT_EQ(program_version(), package + " " + upstream + "\n") << first;
}

// The build folder's install, as `make install` and the package do it:
// exactly these files, and never the test-only program of the e2e tests.
TEST(Install, PutsTheProgramManPageCompletionsAndExamplesAndNothingElse) {
  std::string cmake = program_on_path("cmake");
  ASSERT_FALSE(cmake.empty());
  TempDir prefix;
  RunOptions options;
  // cmake --install wants the build folder, taken here as the one that holds the program. --prefix
  // sends the files to the temporary folder in place of the configured one.
  options.args = {"--install", fs::path(TALLYHAVEN_BINARY).parent_path().string(), "--prefix",
                  prefix.path().string()};
  RunResult r = run_binary(cmake, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
    // Folders are left out because the expected list names files only; an empty folder would go
    // unnoticed here.
    if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), prefix.path()).string());
  }
  const std::set<std::string> expected = {
      "bin/tallyhaven-collect",
      "share/man/man1/tallyhaven-collect.1",
      "share/bash-completion/completions/tallyhaven-collect",
      "share/zsh/site-functions/_tallyhaven-collect",
      "share/fish/vendor_completions.d/tallyhaven-collect.fish",
      "share/doc/tallyhaven-collect/README.md",
      "share/doc/tallyhaven-collect/LICENSE",
      "share/doc/tallyhaven-collect/examples/collector.toml",
      "share/doc/tallyhaven-collect/examples/cron.example",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-apple-sync.service",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-apple-sync.timer",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-google-sync.service",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-google-sync.timer",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-watch.service",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-apple@.service",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-apple@.timer",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-google@.service",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-google@.timer",
      "share/doc/tallyhaven-collect/examples/systemd/tallyhaven-watch@.service",
  };
  // Equality of sets works both ways: a file that is missing fails the test, and so does one that
  // was added to the install but not to this list.
  EXPECT_EQ(installed, expected);

  // The manual names the folder where this install put the examples.
  std::ifstream page_file(prefix.path() / "share/man/man1/tallyhaven-collect.1");
  // The extra parentheses round the first argument keep this from being parsed as the declaration
  // of a function.
  const std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
  std::string roff_docdir;
  for (char c : (prefix.path() / "share/doc/tallyhaven-collect").string()) {
    // The page writes a hyphen in a path as `\-`, so tallyhaven-collect is looked for as
    // tallyhaven\-collect. Hyphens in the temporary folder's own name need the same.
    if (c == '-') roff_docdir += '\\';
    roff_docdir += c;
  }
  EXPECT_NE(page.find(roff_docdir + "/examples/collector.toml"), std::string::npos);
  EXPECT_NE(page.find(roff_docdir + "/examples/\n"), std::string::npos);
  // The prefix is a temporary folder, so a path under /usr/share/doc/ would be one that this
  // install did not fill in.
  EXPECT_EQ(page.find("/usr/share/doc/"), std::string::npos);
  EXPECT_NE(page.find(".SH EXAMPLES"), std::string::npos);  // the rest of the page is whole

  RunOptions version;
  version.args = {"version"};
  EXPECT_EQ(run_binary((prefix.path() / "bin/tallyhaven-collect").string(), version).out,
            program_version());

  // `make uninstall` takes every one of them away again, with the
  // program's own folders, and leaves what else is there.
  const fs::path manifest = fs::path(TALLYHAVEN_BINARY).parent_path() / "install_manifest.txt";
  // cmake --install writes this list into the build folder, not under the prefix, and each install
  // there replaces the last one. It therefore names the files just installed, which uninstall
  // needs.
  ASSERT_TRUE(fs::exists(manifest));
  // The temporary stream closes at the end of the statement, so the file is complete before
  // uninstall runs.
  std::ofstream(prefix.path() / "bin/other-program") << "x";
  RunOptions uninstall;
  uninstall.args = {manifest.string()};
  RunResult removed = run_binary(std::string(TALLYHAVEN_SOURCE_DIR) + "/scripts/uninstall", uninstall);
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("removed " + (prefix.path() / "bin/tallyhaven-collect").string() + "\n"),
            std::string::npos)
      << removed.out;
  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
    // Folders count this time, so an emptied share/doc/tallyhaven-collect would be found, while
    // shared ones such as share/man/man1 may stay. Relative paths keep the name of the temporary
    // folder itself out of the search.
    left.insert(fs::relative(entry.path(), prefix.path()).string());
  }
  EXPECT_TRUE(left.contains("bin/other-program"));
  for (const std::string& path : left) {
    EXPECT_EQ(path.find("tallyhaven"), std::string::npos) << path << " is left";
  }

  // Without a manifest there is nothing to go by: said, and nothing removed.
  uninstall.args = {(prefix.path() / "absent_manifest.txt").string()};
  // The file put in by hand is still under the prefix, so the last check can tell that this failed
  // run removed nothing.
  RunResult none = run_binary(std::string(TALLYHAVEN_SOURCE_DIR) + "/scripts/uninstall", uninstall);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("uninstall: no ")) << none.err;
  EXPECT_TRUE(fs::exists(prefix.path() / "bin/other-program"));
}

}  // namespace
}  // namespace tallyhaven::testing
