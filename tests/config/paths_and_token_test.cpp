/*
 * Checks how home-relative paths, the server address and the ingest token settings turn into the
 * values the program uses. Tests that depend on the home folder build a HomeEnv first, because the
 * functions under test read HOME and USERPROFILE from the process environment. Table rows each get
 * their own environment or temporary folder, so no row sees what an earlier one left. The token
 * tests read real files and compare error texts exactly, so a changed wording fails here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/config.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::TempDir;

// Sets HOME and USERPROFILE for one test and puts the old values back.
class HomeEnv {
 public:
  // The old values are read in the initializer list, before the body overwrites them. An empty
  // optional means the variable is unset, which is not the same as set to an empty string.
  HomeEnv(std::optional<std::string> home, std::optional<std::string> profile)
      : saved_home_(get("HOME")), saved_profile_(get("USERPROFILE")) {
    put("HOME", home);
    put("USERPROFILE", profile);
  }
  ~HomeEnv() {
    put("HOME", saved_home_);
    put("USERPROFILE", saved_profile_);
  }

 private:
  static std::optional<std::string> get(const char* name) {
    // The result is copied into a string because a later setenv or unsetenv may invalidate the
    // pointer getenv returned.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      // The final 1 asks for overwriting; with 0, a HOME inherited from the shell would stay in
      // place.
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_home_, saved_profile_;
};

struct HomeCase {
  std::optional<std::string> home, profile;
  std::string path, expanded;
};

// Only a lone "~" or one followed by a slash or backslash is expanded, so "~user/a" and "~~" come
// back unchanged. The join yields a single slash: home "/h/" with "~/a" gives "/h/a".
TEST(ExpandHome, FollowsHomeThenUserProfileThenCurrentFolder) {
  const HomeCase cases[] = {
      {"/h", "/p", "~", "/h"},
      {"/h", "/p", "~/a/b.toml", "/h/a/b.toml"},
      {"/h/", "/p", "~/a", "/h/a"},
      {"/h", "/p", "~\\a", "/h/a"},
      {"/h", "/p", "~user/a", "~user/a"},
      {"/h", "/p", "a/~/b", "a/~/b"},
      {"/h", "/p", "/abs/path", "/abs/path"},
      {"/h", "/p", "", ""},
      {"/h", "/p", "~~", "~~"},
      {std::nullopt, "/p", "~/rel/t.txt", "/p/rel/t.txt"},
      {std::nullopt, "/p", "~", "/p"},
      {std::nullopt, std::nullopt, "~/rel/t.txt", "./rel/t.txt"},
      {std::nullopt, std::nullopt, "~", "."},
  };
  for (const auto& c : cases) {
    // Built inside the loop so that its destructor restores the real environment before the next
    // row saves it.
    HomeEnv env(c.home, c.profile);
    EXPECT_EQ(expand_home(c.path), c.expanded) << c.path << " home=" << c.home.value_or("(unset)");
  }
}

// Each block ends one HomeEnv before the next begins, so the saved values are the real ones each
// time.
TEST(HomeDir, PrefersHomeOverUserProfile) {
  {
    HomeEnv env("/home/me", "/Users/me");
    EXPECT_EQ(home_dir(), "/home/me");
  }
  {
    HomeEnv env(std::nullopt, "C:\\Users\\me");
    EXPECT_EQ(home_dir(), "C:\\Users\\me");
  }
  {
    HomeEnv env(std::nullopt, std::nullopt);
    EXPECT_EQ(home_dir(), ".");
  }
}

TEST(DefaultPaths, LiveUnderTheHomeFolder) {
  HomeEnv env("/home/me", std::nullopt);
  EXPECT_EQ(default_config_path(), "/home/me/.config/tallyhaven/collector.toml");
  Config config;
  EXPECT_EQ(state_file_path(config), "/home/me/.local/share/tallyhaven/collector-state.json");
  config.state_file = "~";
  EXPECT_EQ(state_file_path(config), "/home/me");
  config.state_file = "~/s/state.json";
  EXPECT_EQ(state_file_path(config), "/home/me/s/state.json");
  // A relative path without "~" stays relative and is not joined to the home folder.
  config.state_file = "rel/state.json";
  EXPECT_EQ(state_file_path(config), "rel/state.json");
}

TEST(ServerUrl, DefaultsAndDropsTrailingSlashes) {
  Config config;
  EXPECT_EQ(server_url(config), "https://ingest.tallyhaven.com");
  config.server = "https://ingest.example///";
  EXPECT_EQ(server_url(config), "https://ingest.example");
  config.server = "https://ingest.example/base/";
  EXPECT_EQ(server_url(config), "https://ingest.example/base");
}

struct TokenCase {
  std::optional<std::string> token;
  std::optional<std::string> file_content;  // written to a file given as token_file
  std::string expected;                      // the token, or the error
  bool ok;
};

TEST(ResolveIngestToken, TrimsAndRejectsBlankOrSpacedTokens) {
  const std::string none =
      "config: no `token` or `token_file` (create one in TallyHaven \xE2\x86\x92 Settings \xE2\x86\x92 Connections)";
  // Whitespace is trimmed at both ends first, then an empty result is rejected, then whitespace or
  // a control character inside. U+009F fails as the last C1 control, while U+00A1 passes. The
  // literals "a\x01" "b" are split because b is a hex digit and would otherwise join the escape.
  const TokenCase cases[] = {
      {"abc", std::nullopt, "abc", true},
      {" \tabc\u3000", std::nullopt, "abc", true},
      {std::nullopt, "tok_123\n", "tok_123", true},
      {std::nullopt, "\xEF\xBB\xBFtok", "\xEF\xBB\xBFtok", true},  // U+FEFF is not White_Space
      {std::nullopt, std::nullopt, none, false},
      {"", std::nullopt, "config: the ingest token is empty", false},
      {"  \n", std::nullopt, "config: the ingest token is empty", false},
      {std::nullopt, "\n\n", "config: the ingest token is empty", false},
      {std::nullopt, "two words\n", "config: the ingest token contains whitespace", false},
      {"a\u00A0b", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\u2028b", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\x01" "b", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\x7F" "b", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\u0085b", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\u009Fb", std::nullopt, "config: the ingest token contains whitespace", false},
      {"a\u00A1b", std::nullopt, "a\u00A1b", true},
      {"a\u200Bb", std::nullopt, "a\u200Bb", true},  // zero width space is not White_Space
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::optional<std::string> file;
    // Without content the optional stays empty, so the row tests a missing setting rather than a
    // missing file.
    if (c.file_content) file = dir.write("token.txt", *c.file_content);
    auto result = resolve_ingest_token(*system_file_system(), c.token, file);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(ResolveIngestToken, TokenWinsOverFileAndFileErrorsNameTheExpandedPath) {
  TempDir dir;
  // Declared after dir, so HOME is restored before the temporary folder goes away.
  HomeEnv env(dir.path().string(), std::nullopt);
  // The file does not exist, yet no error comes back: a given token makes token_file irrelevant.
  EXPECT_EQ(resolve_ingest_token(*system_file_system(), "direct", "~/absent"), "direct");

  dir.write("t.txt", "from-home\n");
  EXPECT_EQ(resolve_ingest_token(*system_file_system(), std::nullopt, "~/t.txt"), "from-home");

  auto absent = resolve_ingest_token(*system_file_system(), std::nullopt, "~/absent");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), "cannot read token_file " + (dir.path() / "absent").string() +
                                ": No such file or directory");

  // The byte C3 opens a two-byte UTF-8 sequence that the file never completes, so reading succeeds
  // but decoding fails.
  dir.write("bad.txt", "tok\xC3");
  auto bad = resolve_ingest_token(*system_file_system(), std::nullopt, "~/bad.txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "cannot read token_file " + (dir.path() / "bad.txt").string() +
                             ": stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tallyhaven
