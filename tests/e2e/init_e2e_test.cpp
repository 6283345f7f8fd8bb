// `init` through the shipped program: from no configuration at all to one
// that loads and to a `check` that names what is left to fill in.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "main/runners.h"
#include "support/process.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// Uses `lstat`, so a link is reported as itself and not as its target. The mask drops the file
// type and keeps the permission bits along with setuid, setgid and sticky: 0100600 becomes 0600.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file that can't be opened reads as empty, so a comparison with expected text fails, while a
// check that some text is absent would pass.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty HOME and an
// empty working folder and can't meet a config from another.
class InitE2e : public ::testing::Test {
 protected:
  // HOME points into a temporary folder, which keeps the default config path away from the real
  // one of whoever runs the tests.
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"HOME", home()}};
    options.cwd = work_.path().string();
    return testing::run_binary(TALLYHAVEN_BINARY, options);
  }
  std::string home() const { return home_.path().string(); }
  std::string default_path() const { return home() + "/.config/tallyhaven/collector.toml"; }

  TempDir home_;
  TempDir work_;
};

// The complete output expected of a successful `init`. `check` is the command as the user has to
// type it, so it carries `--config` when the file isn't the default one. The escaped bytes are an
// ellipsis and arrows in UTF-8.
std::string next_steps(const std::string& path, const std::string& check) {
  return "wrote " + path + " (readable by you alone)\n"
         "next:\n"
         "  1. put your ingest token into it: token = \"\xE2\x80\xA6\" (TallyHaven \xE2\x86\x92 Settings \xE2\x86\x92 "
         "Connections)\n"
         "  2. fill in one store section, [apple] or [google], and remove the \"# \" before its lines\n"
         "  3. run `" + check + "`\n";
}

TEST_F(InitE2e, WritesAStarterConfigForTheOwnerAloneAndSaysWhatComesNext) {
  // The message of a first command without a configuration leads here.
  RunResult before = run({"apple", "sync"});
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(before.err, "error: cannot read config " + default_path() +
                            ": No such file or directory (run `tallyhaven-collect init` to create one)\n");

  RunResult r = run({"init"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, next_steps(default_path(), "tallyhaven-collect check"));
  // The file must match the text the library builds, byte for byte.
  EXPECT_EQ(read_all(default_path()), starter_config());
  // The user will put a token into this file, so nobody else may read it.
  EXPECT_EQ(mode_of(default_path()), 0600u);
  EXPECT_EQ(mode_of(home() + "/.config/tallyhaven"), 0700u);
  // `init` had to create both folders, and the outer one gets the same narrow mode as the inner.
  EXPECT_EQ(mode_of(home() + "/.config"), 0700u);

  // It loads as written, with nothing set: the store sections and the token are the user's to fill in.
  auto config = load_config(*system_file_system(), default_path());
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_FALSE(config->token || config->token_file || config->apple || config->google || config->server);

  // The next step it names says what is missing, and no more.
  RunResult check = run({"--dry-run", "check"});
  // The missing token alone makes the check fail; a store section that isn't set up is marked `--`
  // and not `FAIL`.
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("  FAIL ingest token: config: no `token` or `token_file` (create one in TallyHaven"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("  --   [apple] not set up"), std::string::npos) << check.out;
}

TEST_F(InitE2e, NeverWritesOverAnything) {
  TempDir other;
  const std::string existing = other.write("collector.toml", "token = \"mine\"\n");
  // The link points to a file that doesn't exist. A test that follows links would report the path
  // as free, and a plain create would then make `nowhere.toml` through it.
  std::filesystem::create_symlink(other.path() / "nowhere.toml", other.path() / "link.toml");
  const std::string link = (other.path() / "link.toml").string();
  for (const std::string& path : {existing, link}) {
    RunResult r = run({"--config", path, "init"});
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + path +
                         " exists already: init never writes over a config (edit it, or move it away first)\n");
  }
  EXPECT_EQ(read_all(existing), "token = \"mine\"\n");
  // `exists` follows links, so the target is asked for by its own name to show that nothing was
  // created there.
  EXPECT_FALSE(std::filesystem::exists(other.path() / "nowhere.toml"));
}

TEST_F(InitE2e, ConfigOptionNamesTheFileAndTheCheckToRun) {
  TempDir other;
  // Two folders are missing above the file, so `init` has to create more than the direct parent.
  const std::string path = (other.path() / "new/deeper/c.toml").string();
  // The hint must repeat the `--config` option; without it, the suggested `init` would write the
  // default file and this command would fail again.
  RunResult missing = run({"--config", path, "status"});
  EXPECT_EQ(missing.err, "error: cannot read config " + path + ": No such file or directory (run "
                             "`tallyhaven-collect --config " + path + " init` to create one)\n");

  // The option stands after the command here and before it in the other tests; both orders must
  // work.
  RunResult r = run({"init", "--config", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, next_steps(path, "tallyhaven-collect --config " + path + " check"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of((other.path() / "new").string()), 0700u);
  // A named config must not bring the default one into being as well.
  EXPECT_FALSE(std::filesystem::exists(default_path()));
}

// A second account's configuration gets a state file named after it, so
// that it shares nothing with the first one: set, not commented out.
TEST_F(InitE2e, AnotherConfigGetsAStateFileOfItsOwn) {
  RunResult r = run({"--config", home() + "/.config/tallyhaven/other.toml", "init"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_all(home() + "/.config/tallyhaven/other.toml");
  // The line break at the front ties the match to the start of a line, so a setting behind `# `
  // doesn't count. The name comes from the config: `other.toml` gives `other-state.json`.
  EXPECT_NE(text.find("\nstate_file = \"~/.local/share/tallyhaven/other-state.json\"\n"), std::string::npos) << text;
  auto config = load_config(*system_file_system(), home() + "/.config/tallyhaven/other.toml");
  ASSERT_TRUE(config.has_value()) << config.error();
  // Loading keeps the `~` as written.
  EXPECT_EQ(config->state_file, "~/.local/share/tallyhaven/other-state.json");

  // A collector.toml of its own folder is named after the folder too.
  TempDir other;
  // By the file name alone this config would get `collector-state.json`, the state file of the
  // default one, so the folder comes in front: `acme-collector-state.json`.
  const std::string acme = (other.path() / "acme/collector.toml").string();
  ASSERT_EQ(run({"--config", acme, "init"}).status, 0);
  EXPECT_NE(read_all(acme).find("\nstate_file = \"~/.local/share/tallyhaven/acme-collector-state.json\"\n"),
            std::string::npos);

  // The default configuration keeps the default state file, commented out.
  ASSERT_EQ(run({"init"}).status, 0);
  // The setting must be absent as an active line here and present as a comment below; either check
  // alone would let a wrong file pass.
  EXPECT_EQ(read_all(default_path()).find("\nstate_file ="), std::string::npos);
  EXPECT_NE(read_all(default_path()).find("\n# state_file = \"~/.local/share/tallyhaven/collector-state.json\"\n"),
            std::string::npos);
}

TEST_F(InitE2e, RejectsWhatItCannotDo) {
  TempDir other;
  // A regular file where a folder is needed: creating anything below it fails with "Not a
  // directory", whatever the permissions are.
  const std::string blocker = other.write("file", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case is refused with status 2 and one line: a surplus argument, an option without meaning
  // for `init`, and a path that can't be created.
  const Case cases[] = {
      {{"init", "extra"}, "error: unexpected argument `extra` (see --help)\n"},
      {{"--dry-run", "init"}, "error: init: --dry-run does not apply (init sends nothing)\n"},
      {{"--config", blocker + "/c.toml", "init"}, "error: cannot create " + blocker + ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The first two cases name no config, so a refusal that came too late would have left the
  // default file behind.
  EXPECT_FALSE(std::filesystem::exists(default_path()));
}

}  // namespace
}  // namespace tallyhaven
