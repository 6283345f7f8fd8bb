/*
 * Pins down the state file: its exact text, what a load accepts or rejects, and what a save leaves
 * behind on success and on failure. Most tests write a file into a temporary folder, load it
 * through load_capturing, and check both the state and the warning text. A load doesn't fail: a
 * missing file gives an empty state silently, a damaged or unreadable one gives an empty state
 * with one warning line. A save goes through a temporary file that is renamed over the state path,
 * so the failure tests block one of these steps and look at what remains.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "state/state.h"
#include "support/corpora.h"
#include "support/file_bytes.h"
#include "support/state_loading.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The entries are listed out of order so that sorting shows in the text. The review ids stay as
// r2, r1, because their order is part of the value.
State sample_state() {
  State state;
  state.apple_sales = {{"2024-05-02", "no_data"}, {"2024-05-01", std::string(64, 'a')}};
  state.apple_reviews = {{"99", {}}, {"123", {"r2", "r1"}}};
  state.pushed_files = {{"/home/ann/reports/salesreport_202401.zip", std::string(64, 'b')},
                        {"gs://pubsite_prod_1/earnings/earnings_202401_1.zip", "md5=="}};
  return state;
}

TEST(StateText, FixedMemberOrderTwoSpaceIndentAndNoFinalLineFeed) {
  const std::string a64(64, 'a'), b64(64, 'b');
  // Keys sort as text, not as numbers, so "123" comes before "99".
  EXPECT_EQ(state_text(sample_state()),
            "{\n"
            "  \"apple_sales\": {\n"
            "    \"2024-05-01\": \"" +
                a64 +
                "\",\n"
                "    \"2024-05-02\": \"no_data\"\n"
                "  },\n"
                "  \"apple_reviews\": {\n"
                "    \"123\": [\n"
                "      \"r2\",\n"
                "      \"r1\"\n"
                "    ],\n"
                "    \"99\": []\n"
                "  },\n"
                "  \"pushed_files\": {\n"
                "    \"/home/ann/reports/salesreport_202401.zip\": \"" +
                b64 +
                "\",\n"
                "    \"gs://pubsite_prod_1/earnings/earnings_202401_1.zip\": \"md5==\"\n"
                "  }\n"
                "}");
}

TEST(StateText, EmptyMapsAreWrittenAsBraces) {
  EXPECT_EQ(state_text(State{}),
            "{\n  \"apple_sales\": {},\n  \"apple_reviews\": {},\n  \"pushed_files\": {}\n}");
}

// A line feed inside a key is written as an escape, so it can't break the layout of one entry per
// line.
TEST(StateText, KeysNeedingEscapesStayOnTheirLine) {
  State state;
  state.pushed_files = {{"/r/a\nb\"c", "d"}};
  EXPECT_EQ(state_text(state),
            "{\n  \"apple_sales\": {},\n  \"apple_reviews\": {},\n"
            "  \"pushed_files\": {\n    \"/r/a\\nb\\\"c\": \"d\"\n  }\n}");
}

using testing::Loaded;
using testing::load_capturing;

TEST(LoadState, RoundTripOfASavedState) {
  TempDir dir;
  std::string path = (dir.path() / "collector-state.json").string();
  ASSERT_TRUE(save_state(*system_file_system(), sample_state(), path));
  Loaded loaded = load_capturing(path);
  EXPECT_EQ(loaded.err, "");
  // Needs the empty err above as well: a load that failed would also return a state, just an empty
  // one.
  EXPECT_EQ(loaded.state, sample_state());
}

TEST(LoadState, AMissingFileIsSilentAndOneThatCannotBeReadIsNamed) {
  TempDir dir;
  const std::string absent = (dir.path() / "absent.json").string();
  Loaded loaded = load_capturing(absent);
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.state, State{});
  // A folder where the file should be: a run that went on silently would
  // send everything again, every time.
  const std::string folder = (dir.path() / "state").string();
  fs::create_directories(folder);
  loaded = load_capturing(folder);
  EXPECT_EQ(loaded.err, "warning: state file " + folder +
                            " can't be read (not a regular file); this run sees it as empty and leaves it as it is\n");
  EXPECT_EQ(loaded.state, State{});
}

TEST(LoadState, AcceptedFormsLoadWithoutWarning) {
  struct Case {
    const char* text;
    // Expected number of entries in apple_sales and in pushed_files.
    std::size_t sales, files;
  };
  const Case cases[] = {
      {"{}", 0, 0},
      {"  {}  \n", 0, 0},
      // Members in any order; a foreign member is ignored.
      {R"({"pushed_files":{"/a":"x"},"version":3,"apple_sales":{"2024-01-01":"no_data"}})", 1, 1},
      // An editor's byte order mark is tolerated; the next save drops it.
      {"\xEF\xBB\xBF{\"pushed_files\":{\"/a\":\"x\"}}", 0, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("state.json", c.text);
    Loaded loaded = load_capturing(path);
    EXPECT_EQ(loaded.err, "") << c.text;
    EXPECT_EQ(loaded.state.apple_sales.size(), c.sales) << c.text;
    EXPECT_EQ(loaded.state.pushed_files.size(), c.files) << c.text;
  }
}

// The state holds only the three known maps, so a foreign member that the load skipped has nowhere
// to stay and the next save writes the file without it.
TEST(LoadState, ExtraMemberIsGoneAfterTheNextSave) {
  TempDir dir;
  std::string path = dir.write("state.json", R"({"version":2,"pushed_files":{"/a":"x"}})");
  State state = load_capturing(path).state;
  ASSERT_TRUE(save_state(*system_file_system(), state, path));
  EXPECT_EQ(*testing::read_whole_file(path),
            "{\n  \"apple_sales\": {},\n  \"apple_reviews\": {},\n  \"pushed_files\": {\n"
            "    \"/a\": \"x\"\n  }\n}");
}

TEST(LoadState, DamagedFileGivesOneWarningAndEmptyState) {
  struct Case {
    const char* text;
    const char* description;  // empty: the reader's own words, not checked
  };
  // One bad member discards the whole file, not just itself. A repeated key is refused rather than
  // letting the last value win, text after the closing brace counts as damage, and so does an
  // invalid UTF-8 byte. An empty file is damaged too, unlike a missing one.
  const Case cases[] = {
      {R"({"apple_sales":{"2024-01-01":5}})", R"(apple_sales member "2024-01-01" is not a string)"},
      {R"({"pushed_files":{"/a":null}})", R"(pushed_files member "/a" is not a string)"},
      {R"({"apple_sales":[]})", "apple_sales is not an object"},
      {R"({"apple_reviews":{"1":"r1"}})", R"(apple_reviews member "1" is not a list of strings)"},
      {R"({"apple_reviews":{"1":["r1",2]}})",
       R"(apple_reviews member "1" is not a list of strings)"},
      {R"({"apple_sales":{},"apple_sales":{}})", R"(member "apple_sales" appears twice)"},
      {R"({"pushed_files":{"/a":"x","/a":"y"}})", R"(member "/a" appears twice)"},
      {"[]", "the top level is not an object"},
      {"\"text\"", "the top level is not an object"},
      {"{} x", ""},
      {"{}{}", ""},
      {"", ""},
      {"{\"apple_sales\":{", ""},
      {"{\"pushed_files\":{\"/a\xff\":\"x\"}}", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("state.json", c.text);
    Loaded loaded = load_capturing(path);
    EXPECT_EQ(loaded.state, State{}) << c.text;
    const std::string head = "warning: state file " + path + " is unreadable (";
    const std::string tail = "); starting fresh\n";
    // Strictly greater, so some description must stand between head and tail. It has to stop the
    // test, because the substr calls below rely on this length.
    ASSERT_GT(loaded.err.size(), head.size() + tail.size()) << c.text;
    EXPECT_EQ(loaded.err.substr(0, head.size()), head) << c.text;
    EXPECT_EQ(loaded.err.substr(loaded.err.size() - tail.size()), tail) << c.text;
    // The first line feed is also the last character, so a parser message can't spread the warning
    // over several lines.
    EXPECT_EQ(loaded.err.find('\n'), loaded.err.size() - 1) << "one line: " << loaded.err;
    if (*c.description != '\0') {
      EXPECT_EQ(loaded.err, head + c.description + tail);
    } else {
      // The JSON library starts its exception texts with this tag; the warning must show the
      // reason without it.
      EXPECT_EQ(loaded.err.find("[json.exception"), std::string::npos) << loaded.err;
    }
    // The damaged file stays as it was until a save replaces it.
    EXPECT_EQ(*testing::read_whole_file(path), c.text);
  }
}

TEST(LoadState, NeverCrashesOnTheJsonTestSuite) {
  const fs::path corpus = fs::path(TALLYHAVEN_CORPORA_DIR) / "json-test-suite" / "test_parsing";
  // The corpus is optional, so a checkout without it skips this test instead of failing.
  if (testing::corpus_absent(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    Loaded loaded = load_capturing(entry.path().string());
    ++files;
    if (loaded.err.empty()) {
      // Only a JSON object with no repeated member can be a state at all.
      EXPECT_NE(name.rfind("n_", 0), 0u) << name << " was taken as a state";
      continue;
    }
    EXPECT_EQ(loaded.state, State{}) << name;
    EXPECT_EQ(loaded.err.rfind("warning: state file ", 0), 0u) << name;
    EXPECT_EQ(loaded.err.find('\n'), loaded.err.size() - 1) << name << ": " << loaded.err;
  }
  // Guards against an empty or partial corpus folder, with which the loop would pass having
  // checked little or nothing.
  EXPECT_GT(files, 300);
}

// One temporary file per state file: state.json and state.dat in one folder
// never write through the same one (the default path keeps its old name).
TEST(TemporaryStatePath, IsTheStatePathWithTmpAdded) {
  // The suffix is added to the whole path and replaces no extension. The last two cases have dots
  // that begin no extension: one in a folder's name, one at the start of the file's name.
  const std::pair<const char*, const char*> cases[] = {
      {"/h/.local/share/tallyhaven/collector-state.json",
       "/h/.local/share/tallyhaven/collector-state.json.tmp"},
      {"state.dat", "state.dat.tmp"},
      {"state.json", "state.json.tmp"},
      {"state", "state.tmp"},
      {"/a.b/state", "/a.b/state.tmp"},
      {"/x/.state", "/x/.state.tmp"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(temporary_state_path(path), expected);
}

TEST(SaveState, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  // None of the three folders exists yet; the save has to make them all.
  fs::path path = dir.path() / ".local" / "share" / "tallyhaven" / "collector-state.json";
  ASSERT_TRUE(save_state(*system_file_system(), sample_state(), path.string()));
  EXPECT_EQ(*testing::read_whole_file(path.string()), state_text(sample_state()));
  EXPECT_FALSE(fs::exists(temporary_state_path(path.string())));
}

TEST(SaveState, SavingTwiceGivesIdenticalBytes) {
  TempDir dir;
  std::string path = (dir.path() / "s.json").string();
  ASSERT_TRUE(save_state(*system_file_system(), sample_state(), path));
  std::string first = *testing::read_whole_file(path);
  // Saves what was read back rather than the sample again, so a load that changed an order or a
  // value would show as different bytes.
  State reloaded = load_capturing(path).state;
  ASSERT_TRUE(save_state(*system_file_system(), reloaded, path));
  EXPECT_EQ(*testing::read_whole_file(path), first);
}

TEST(SaveState, FileGetsTheUsersDefaultPermissions) {
  TempDir dir;
  std::string path = (dir.path() / "s.json").string();
  // The umask is fixed so that the result doesn't depend on who runs the test: 0666 without the
  // bits of 022 is 0644. It is process-wide, so it is put back before the first ASSERT, which
  // could leave the test early.
  mode_t old_mask = ::umask(022);
  auto saved = save_state(*system_file_system(), State{}, path);
  ::umask(old_mask);
  ASSERT_TRUE(saved);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SaveState, FolderThatCannotBeCreated) {
  TempDir dir;
  // A plain file in the middle of the path, so no folder can be made below it.
  std::string blocker = dir.write("blocker", "a file, not a folder");
  auto saved = save_state(*system_file_system(), State{}, blocker + "/sub/state.json");
  ASSERT_FALSE(saved);
  // Only the start is compared: it names the folder that was needed, not the state file, and the
  // system's own words follow.
  EXPECT_EQ(saved.error().rfind("state dir " + blocker + "/sub: ", 0), 0u) << saved.error();
}

TEST(SaveState, TemporaryFileThatCannotBeWritten) {
  TempDir dir;
  std::string path = dir.write("state.json", "{}");
  // A folder under the temporary file's name makes opening it for writing fail, before the state
  // path is touched.
  fs::create_directory(temporary_state_path(path));
  auto saved = save_state(*system_file_system(), sample_state(), path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "state " + temporary_state_path(path) + ": Is a directory");
  EXPECT_EQ(*testing::read_whole_file(path), "{}");
}

TEST(SaveState, FailedRenameKeepsTheOldStateAndTheTemporaryFile) {
  TempDir dir;
  // Something that cannot be replaced by a file sits at the state path.
  std::string path = (dir.path() / "state.json").string();
  // Writing this file makes state.json a folder with something in it, and a rename can't put a
  // file in a folder's place.
  std::string inside = dir.write("state.json/keep", "old");
  auto saved = save_state(*system_file_system(), sample_state(), path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("state " + path + ": ", 0), 0u) << saved.error();
  EXPECT_EQ(*testing::read_whole_file(inside), "old");
  // The temporary file was already complete when the rename failed, so the new state can still be
  // found there.
  EXPECT_EQ(*testing::read_whole_file(dir.path() / "state.json.tmp"), state_text(sample_state()));
}

}  // namespace
}  // namespace tallyhaven
