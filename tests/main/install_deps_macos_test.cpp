// scripts/install-deps on macOS, run here with stand-ins for what only a Mac
// has (uname saying Darwin, brew, xcode-select) ahead on PATH: it asks brew
// for each formula, installs only the missing ones in one call, and under
// sudo asks brew as the user of sudo, since brew refuses to run as root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

const std::string kScript = std::string(TALLYHAVEN_SOURCE_DIR) + "/scripts/install-deps";

// The order counts here and in the next list: the expected logs are built from them in sequence,
// so they must follow the order in which the script asks.
const std::vector<std::string> kBuildFormulae = {"cmake",         "pkgconf",      "curl",   "openssl@3",
                                                 "nlohmann-json", "tomlplusplus", "libzip", "utf8proc",
                                                 "ca-certificates"};
const std::vector<std::string> kTestFormulae = {"googletest", "cpp-httplib", "google-benchmark",
                                                "mandoc",     "groff",       "fish"};

// A Mac as far as the script can tell: `installed` names the formulae that
// brew lists; every call of brew and sudo is logged.
class FakeMac {
 public:
  explicit FakeMac(const std::string& installed) {
    stub("uname", "echo Darwin");
    stub("xcode-select", "echo /Library/Developer/CommandLineTools");
    // Answers 501, an ordinary user, unless FAKE_UID is set. With FAKE_UID=0 the script believes
    // it is root while the test runs as anyone.
    stub("id", "echo \"${FAKE_UID:-501}\"");
    // Logs every call, then answers only `list --formula --versions NAME`, where NAME is $4. The
    // spaces around both sides make it match whole names: with "cmake curl" installed, curl is
    // found but url is not. A missing formula exits with 1; other subcommands, such as install,
    // just succeed.
    stub("brew",
         "echo \"brew $*\" >>\"$FAKE_LOG\"\n"
         "case \"$1\" in\n"
         "  list) case \" $FAKE_INSTALLED \" in *\" $4 \"*) echo \"$4 1.0\" ;; *) exit 1 ;; esac ;;\n"
         "esac\n");
    // sudo -u USER -H BREW ARGS...
    stub("sudo",
         "user=$2; shift 3; program=$1; shift\n"
         "echo \"sudo -u $user -H $(basename \"$program\") $*\" >>\"$FAKE_LOG\"\n"
         "exec \"$program\" \"$@\"");
    installed_ = installed;
  }

  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    RunOptions options;
    options.args = {kScript};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The stubs' folder comes first so that they hide the real tools; the system folders after it
    // supply the ordinary commands.
    options.env = {{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
                   {"HOME", dir_.path().string()},
                   {"FAKE_LOG", log_path()},
                   {"FAKE_INSTALLED", installed_}};
    // Applied last, so a test can also replace one of the settings above.
    for (const auto& [key, value] : extra) options.env[key] = value;
    return run_binary(program_on_path("bash"), options);
  }

  // The calls of brew (and sudo), one a line.
  std::string calls() const {
    // The log file appears with the first call of brew or sudo, so when there is none to read the
    // answer is an empty string.
    auto log = read_whole_file(log_path());
    return log ? *log : std::string();
  }

 private:
  void stub(const std::string& name, const std::string& body) {
    const std::string path = dir_.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the search along PATH would pass over the stub and take a real tool
    // further on.
    chmod(path.c_str(), 0755);
  }
  std::string log_path() const { return (dir_.path() / "calls.log").string(); }

  // Holds the stubs, HOME and the log, so each FakeMac starts with an empty log and gathers the
  // calls of all its runs.
  TempDir dir_;
  std::string installed_;
};

std::string list_calls(const std::vector<std::string>& formulae, const std::string& prefix = "") {
  std::string out;
  for (const std::string& f : formulae) out += prefix + "brew list --formula --versions " + f + "\n";
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Four of the fifteen formulae are there, which leaves eleven for the single install call.
TEST(InstallDepsOnMacOS, InstallsOnlyTheMissingFormulaeInOneCall) {
  FakeMac mac("cmake curl googletest fish");
  RunResult r = mac.run({});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string missing =
      "pkgconf openssl@3 nlohmann-json tomlplusplus libzip utf8proc ca-certificates cpp-httplib google-benchmark "
      "mandoc groff";
  // The whole log is compared, so every question must come before the install and nothing may be
  // asked twice.
  EXPECT_EQ(mac.calls(), list_calls(joined(kBuildFormulae, kTestFormulae)) + "brew install " + missing + "\n");
  EXPECT_EQ(r.out, "install-deps: installing " + missing + "\n");
}

TEST(InstallDepsOnMacOS, DoesNothingWhenEverythingIsThereAndBuildNeedsNoTestFormulae) {
  std::string all;
  for (const std::string& f : joined(kBuildFormulae, kTestFormulae)) all += f + " ";
  FakeMac mac(all);
  RunResult r = mac.run({});
  EXPECT_EQ(r.status, 0) << r.err;
  // With nothing missing the script stays silent as well as idle.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(mac.calls(), list_calls(joined(kBuildFormulae, kTestFormulae)));

  FakeMac bare("");
  EXPECT_EQ(bare.run({"--build"}).status, 0);
  std::string build_only;
  // Joined with single spaces and none at the end, as the stub logs its arguments with $*.
  for (const std::string& f : kBuildFormulae) build_only += (build_only.empty() ? "" : " ") + f;
  EXPECT_EQ(bare.calls(), list_calls(kBuildFormulae) + "brew install " + build_only + "\n");
}

TEST(InstallDepsOnMacOS, UnderSudoBrewRunsAsTheUserOfSudo) {
  FakeMac mac("");
  RunResult r = mac.run({"--build"}, {{"FAKE_UID", "0"}, {"SUDO_USER", "ada"}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  // Each question leaves two lines: the sudo stub logs itself and then runs the brew stub, which
  // logs the same call again.
  for (const std::string& f : kBuildFormulae) {
    expected += "sudo -u ada -H brew list --formula --versions " + f + "\n";
    expected += "brew list --formula --versions " + f + "\n";
  }
  // Only the questions are compared in full; the install call after them is recognised by its
  // beginning, with cmake as the first formula.
  EXPECT_EQ(mac.calls().substr(0, expected.size()), expected);
  EXPECT_NE(mac.calls().find("sudo -u ada -H brew install cmake "), std::string::npos) << mac.calls();
}

TEST(InstallDepsOnMacOS, RefusesRootWithoutSudoAndTheDebianOnlyModes) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  };
  // The first row has no SUDO_USER to fall back on. The other two run as the ordinary user 501, so
  // their refusal comes from the option alone.
  const Case cases[] = {
      {{}, {{"FAKE_UID", "0"}}, 1, "Homebrew does not run as root"},
      {{"--deb"}, {}, 2, "--deb builds on Debian 12 only"},
      {{"--fuzz"}, {}, 2, "--fuzz builds on Debian 12 only"},
  };
  for (const Case& c : cases) {
    FakeMac mac("");
    RunResult r = mac.run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The refusal has to come before the first question to brew, not just before an install.
    EXPECT_EQ(mac.calls(), "") << "brew was run";
  }
}

}  // namespace
}  // namespace tallyhaven::testing
