// The shipped program's command line: usage, version and the rejections
// that happen before any command starts its work.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// Compared byte for byte with the program's standard output, so a change to the help text has to
// be made here too, down to spaces and the final newline. The three hex escapes are the UTF-8
// bytes of an em dash; the blank after `\x94` also ends that escape, which would otherwise swallow
// a following hex digit.
const std::string kUsage =
    "tallyhaven-collect \xE2\x80\x94 push your own App Store / Google Play / Microsoft data to TallyHaven\n"
    "\n"
    "USAGE\n"
    "  tallyhaven-collect [--config FILE] [--dry-run] [--quiet | --verbose] [--json] <command>\n"
    "\n"
    "COMMANDS\n"
    "  apple sync [--days N]                 daily sales (first run 365 days, then the last 10), apps, releases, reviews, heartbeat\n"
    "  apple finance --month YYYY-MM [--region ZZ]\n"
    "                                        one FINANCIAL report (fiscal month, region ZZ = all)\n"
    "  push <file> --kind KIND --period P [--filename NAME]\n"
    "                                        upload a local report (.gz / .zip are unpacked)\n"
    "                                        KIND: google_sales google_earnings google_installs microsoft_earnings tallyhaven_csv apple_sales apple_finance\n"
    "  google sync                           Google Play sales, earnings and installs from the Play Cloud Storage bucket,\n"
    "                                        plus app names and production versions (Play Developer API, if enabled)\n"
    "  watch <dir> [--every MINUTES]         push new or changed Google Play salesreport_/earnings_ files in a folder\n"
    "  check                                 try every configured part (ingest server and token, keys, sign-in, bucket) without storing anything\n"
    "  status                                what the state file remembers: sales days, reviews, pushed files\n"
    "  init                                  write a commented starter config (mode 0600) at the config path, never over a file\n"
    "  help [COMMAND]                        this text, or one command's options and an example (help apple sync)\n"
    "  version\n"
    "\n"
    "OPTIONS\n"
    "  --config FILE   default ~/.config/tallyhaven/collector.toml\n"
    "  --dry-run       write what would be sent to ./tallyhaven-dry-run/ instead of sending it\n"
    "  -q, --quiet     show only errors and warnings: nothing at all when everything went well\n"
    "  -v, --verbose   also show a line per request and per retry wait (on standard error)\n"
    "  --json          one JSON object on standard output instead of the lines (watch --every: one per pass)\n";

// Serves twice: as the entire output of a plain version request, and as the prefix that the
// verbose test cuts off by length. The newline belongs to it, so what remains after the cut starts
// at the beginning of a line.
const std::string kVersion = "tallyhaven-collect 0.2.0\n";

// GoogleTest builds a new fixture object for each TEST_F, so tests don't share folders. Runs
// within one test do: a config written before one run is still there for the next.
class CliE2e : public ::testing::Test {
 protected:
  // A home folder; the default configuration is written only by with_config.
  void with_config(const std::string& text) { home_.write(".config/tallyhaven/collector.toml", text); }

  // Every run starts in `work_` with HOME pointing at `home_`. That makes the default config path
  // predictable and sends relative paths, such as a literal `~/x.toml`, into a folder the tests
  // can inspect afterwards.
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"HOME", home_.path().string()}};
    options.cwd = work_.path().string();
    return testing::run_binary(TALLYHAVEN_BINARY, options);
  }

  std::string home() const { return home_.path().string(); }
  std::string work() const { return work_.path().string(); }

  TempDir home_;
  TempDir work_;
};

// The tables fill this by position, so the field order has to stay arguments, exit status,
// standard output, standard error. Both texts are the complete expected streams, not fragments.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Labels a failure with the arguments that caused it. The brackets keep word boundaries visible:
// {"help", "apple", "snyc"} becomes [help][apple][snyc].
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// Uses EXPECT rather than ASSERT so that a wrong status still gets both streams reported, and a
// failing row doesn't stop the rows after it.
void expect_run(const RunResult& r, const Case& c) {
  EXPECT_EQ(r.status, c.status) << joined(c.args);
  EXPECT_EQ(r.out, c.out) << joined(c.args);
  EXPECT_EQ(r.err, c.err) << joined(c.args);
}

// No config is written here, so each row with status 0 also shows that help and version don't
// depend on one. Even a `--config` path that doesn't exist goes unreported.
TEST_F(CliE2e, HelpAndVersionNeedNoConfiguration) {
  // Help wins over version when both are asked for, and a surplus word after `version` is
  // tolerated. The last row marks the limit: an option lacking its value is an error even next to
  // `--help`.
  const Case cases[] = {
      {{}, 0, kUsage, ""},
      {{"--dry-run"}, 0, kUsage, ""},
      {{"--config", "/absent/file.toml"}, 0, kUsage, ""},
      {{"-q", "--help"}, 0, kUsage, ""},
      {{"--version", "--quiet"}, 0, kVersion, ""},
      {{"version", "--help"}, 0, kUsage, ""},
      {{"version", "extra"}, 0, kVersion, ""},
      {{"--version"}, 0, kVersion, ""},
      {{"--dry-run", "version"}, 0, kVersion, ""},
      {{"--help", "--config"}, 2, "", "error: --config needs a file\n"},
  };
  for (const auto& c : cases) expect_run(run(c.args), c);
}

// A command's own help, however it is asked for, and the usage text for
// anything that is no command.
TEST_F(CliE2e, HelpOfOneCommandComesFromTheManualPage) {
  // The captured text becomes the expected output in the table below. These literal checks pin its
  // beginning and headings; the table then proves that the other ways of asking give identical
  // text.
  const std::string push = run({"help", "push"}).out;
  EXPECT_TRUE(push.starts_with("tallyhaven-collect push FILE --kind KIND --period PERIOD [--filename NAME]\n\n"))
      << push;
  // The leading newline ties the heading to the start of a line, so the same word inside a
  // sentence wouldn't match.
  EXPECT_NE(push.find("\nOPTIONS\n  --kind KIND\n"), std::string::npos) << push;
  EXPECT_NE(push.find("\nEXAMPLE\n  tallyhaven-collect push "), std::string::npos) << push;
  const std::string sync = run({"help", "apple", "sync"}).out;
  EXPECT_TRUE(sync.starts_with("tallyhaven-collect apple sync [--days N]\n")) << sync;
  // This test has no config either, so the misspelling errors come from the help path alone. The
  // same `frobnicate` without a help request ends in a config error instead, as
  // ConfigurationIsReadBeforeTheCommandWord shows. `apple` by itself isn't a full command, hence
  // the general usage text.
  const Case cases[] = {
      {{"push", "-h"}, 0, push, ""},
      {{"push", "help", "--kind", "google_sales", "--period", "2024-01"}, 0, push, ""},
      {{"--dry-run", "push", "a.csv", "--help"}, 0, push, ""},
      {{"apple", "sync", "--help"}, 0, sync, ""},
      {{"apple", "--help"}, 0, kUsage, ""},
      {{"help"}, 0, kUsage, ""},
      // A help request that names no command is an error, with the command
      // it most likely misspells.
      {{"help", "frobnicate"}, 2, "", "error: unknown command `frobnicate` (see --help)\n"},
      {{"help", "stauts"}, 2, "", "error: unknown command `stauts` (did you mean `status`?)\n"},
      {{"frobnicate", "-h"}, 2, "", "error: unknown command `frobnicate` (see --help)\n"},
      {{"help", "apple", "snyc"}, 2, "", "error: apple: unknown command `snyc` (did you mean `sync`?)\n"},
      {{"google", "snyc", "--help"}, 2, "", "error: google: expected `sync`\n"},
  };
  for (const auto& c : cases) expect_run(run(c.args), c);
}

// For a bug report: the libraries as loaded, then the build.
TEST_F(CliE2e, VersionVerboseNamesTheLibrariesAndTheBuild) {
  // The element type is spelled out because a range-for can't deduce one from nested braces.
  for (std::vector<std::string> args : {std::vector<std::string>{"version", "--verbose"},
                                        std::vector<std::string>{"--version", "--verbose"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Has to be fatal: `substr` below throws if the output is shorter than `kVersion`.
    ASSERT_TRUE(r.out.starts_with(kVersion)) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out.substr(kVersion.size()));
    // `getline` drops the newline and adds no empty entry for a final one, so the count below is
    // the number of real lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Fatal as well, since the checks below index up to `lines[4]`.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // The expected versions are asked of the libraries loaded into the test process, so this holds
    // only while the tests and the program load the same ones. Only the start is compared, leaving
    // the rest of curl's line free.
    EXPECT_TRUE(lines[0].starts_with("libcurl " + std::string(curl_version_info(CURLVERSION_NOW)->version) +
                                     " (OpenSSL/"))
        << lines[0];
    EXPECT_EQ(lines[1], "OpenSSL " + std::string(OpenSSL_version(OPENSSL_VERSION_STRING)));
    EXPECT_EQ(lines[2], "zlib " + std::string(zlibVersion()));
    EXPECT_EQ(lines[3], "libzip " + std::string(zip_libzip_version()));
    EXPECT_TRUE(lines[4].starts_with("build ")) << lines[4];
  }
}

// The same word is run twice to show the order: without a config file the complaint is about the
// file, and once one can be read it is about the word.
TEST_F(CliE2e, ConfigurationIsReadBeforeTheCommandWord) {
  // Built inside the test because the home folder differs from one fixture to the next.
  const std::string missing = "error: cannot read config " + home() +
                              "/.config/tallyhaven/collector.toml: No such file or directory (run "
                              "`tallyhaven-collect init` to create one)\n";
  expect_run(run({"frobnicate"}), {{"frobnicate"}, 2, "", missing});
  for (const char* word : {"check", "status"}) expect_run(run({word}), {{word}, 2, "", missing});
  with_config("");
  expect_run(run({"frobnicate"}), {{"frobnicate"}, 2, "", "error: unknown command `frobnicate` (see --help)\n"});
}

// Ends with a newline so that the error line expected after it can simply be appended.
const std::string kTildeWarning =
    "warning: --config ~/x.toml: the `~` was not expanded (a shell expands it at the start of a word, not after "
    "`--config=` or in quotes), so the path is taken as written, under a folder named `~` in the current folder; "
    "write `--config ~/x.toml` with a blank, or the full path\n";

TEST_F(CliE2e, ConfigOptionIsUsedAsWrittenAndTheLastOneWins) {
  // The config files live in a third folder, which keeps `work()` free for the check at the end.
  TempDir other;
  std::string bad = other.write("bad.toml", "servr = \"https://x\"\n");
  std::string good = other.write("good.toml", "token = \"t\"\n");
  // In the second row the bad file comes first and the good one after the command word. The error
  // is about `frob`, not `servr`, so the earlier file's mistake never surfaces.
  const Case cases[] = {
      {{"--config", bad, "google", "sync"}, 2, "",
       "error: config " + bad + ": unknown key `servr` (did you mean `server`?) (line 1)\n"},
      {{"--config", bad, "frob", "--config=" + good}, 2, "", "error: unknown command `frob` (see --help)\n"},
      // A `~` that no shell expanded is taken as written, and said so.
      {{"--config=~/x.toml", "frob"}, 2, "", kTildeWarning + "error: cannot read config ~/x.toml: No such file or directory\n"},
      {{"--config", "~/x.toml", "init"}, 2, "",
       kTildeWarning + "error: init: not creating a folder named `~` in the current folder (see the warning above)\n"},
      {{"frob", "--config="}, 2, "", "error: cannot read config : No such file or directory\n"},
  };
  for (const auto& c : cases) expect_run(run(c.args), c);
  // With `work()` as the current folder, a literal `~` would have been created here, by `init`
  // above all.
  EXPECT_FALSE(std::filesystem::exists(work() + "/~"));
}

TEST_F(CliE2e, BadCommandLinesAreRejectedBeforeAnyWork) {
  // A complete [apple] table gets each run past config reading, so the errors below come from the
  // command line. The key file it names is not created by this test.
  with_config("[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"~/k.p8\"\nvendor_number = \"1\"\n");
  // Some rows fix the order of checks. In `push --kind --period 2024-01 file.csv`, `--kind` takes
  // `--period` as its value, leaving two plain words; the error is still the absent period, so
  // that check precedes those for kind and file count. A repeated `--days` is a leftover argument,
  // whereas a repeated `--config` is accepted. The region is upper-cased before it is checked, so
  // `usa` is reported as `USA`.
  const Case cases[] = {
      {{"apple"}, 2, "", "error: apple: expected `sync` or `finance`\n"},
      {{"apple", "--days", "5", "sync"}, 2, "", "error: apple: unknown command `--days`\n"},
      {{"apple", "sync", "--days", "0"}, 2, "", "error: --days must be between 1 and 1100\n"},
      {{"apple", "sync", "--days="}, 2, "", "error: --days: `` is not a number\n"},
      {{"apple", "sync", "--days", "5", "--days", "6"}, 2, "", "error: unexpected argument `--days` (see --help)\n"},
      {{"apple", "finance", "--month", "2024-03", "--region", "usa"}, 2, "",
       "error: --region `USA` is not a two-letter region code\n"},
      {{"apple", "finance"}, 2, "", "error: apple finance: --month YYYY-MM is required\n"},
      {{"google", "status"}, 2, "", "error: google: expected `sync`\n"},
      {{"google", "sync", "extra", "--dry-run"}, 2, "", "error: unexpected argument `extra` (see --help)\n"},
      {{"check", "apple"}, 2, "", "error: unexpected argument `apple` (see --help)\n"},
      {{"status", "--verbosely"}, 2, "", "error: unknown option `--verbosely` (did you mean `--verbose`?)\n"},
      {{"stauts"}, 2, "", "error: unknown command `stauts` (did you mean `status`?)\n"},
      {{"apple", "sync", "--day", "3"}, 2, "", "error: unknown option `--day` (did you mean `--days`?)\n"},
      {{"push", "a.csv", "--kind", "google_sales", "--perod", "2024-01"}, 2, "",
       "error: unknown option `--perod` (did you mean `--period`?)\n"},
      {{"push", "--kind", "--period", "2024-01", "file.csv"}, 2, "", "error: push: --period is required\n"},
      {{"push", "a.csv", "b.csv", "--kind", "google_sales", "--period", "2024-01"}, 2, "",
       "error: push: give exactly one file\n"},
      {{"push", "a.csv", "--kind", "google_sales", "--period", "2024-13"}, 2, "",
       "error: period `2024-13` does not fit kind google_sales (expected YYYY-MM)\n"},
      {{"push", "a.csv", "--kind", "Google_Sales", "--period", "2024-01"}, 2, "",
       "error: unknown kind `Google_Sales` (one of: apple_sales, apple_finance, google_sales, google_earnings, "
       "google_installs, microsoft_earnings, tallyhaven_csv)\n"},
      {{"watch", "reports", "--every", "-5"}, 2, "", "error: --every: `-5` is not a number of minutes\n"},
      {{"watch"}, 2, "", "error: watch: give exactly one folder\n"},
      {{"watch", "a", "--every"}, 2, "", "error: --every needs a value\n"},
      // Bytes that are not UTF-8 are shown as U+FFFD.
      {{"frob\xFF"}, 2, "", "error: unknown command `frob\xEF\xBF\xBD` (see --help)\n"},
  };
  for (const auto& c : cases) expect_run(run(c.args), c);
  // Nothing was written by any of these runs.
  EXPECT_TRUE(std::filesystem::is_empty(work()));
  // The home folder can't be required to be empty, because the config written above is in it.
  EXPECT_FALSE(std::filesystem::exists(home() + "/.local"));
}

TEST_F(CliE2e, InvalidConfigurationsEndWithStatusTwo) {
  // Leaves out status and standard output, which are 2 and empty for every row.
  struct ConfigCase {
    std::string text;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string path = home() + "/.config/tallyhaven/collector.toml";
  const ConfigCase cases[] = {
      {"server = \"http://ingest.example\"\n", {"google", "sync"},
       "error: config " + path + ": `server` must start with https:// (line 1)\n"},
      {"# first\n\n[apple]\nkey_id = \"K\"\nkey_path = \"p\"\nvendor_number = \"1\"\n", {"apple", "sync"},
       "error: config " + path + ": missing key `issuer_id` in [apple] (line 3)\n"},
      {"token = \"t\"\n[monitoring]\n", {"push"},
       "error: config " + path + ": unknown table [monitoring] (did you mean [monitor]?) (line 2)\n"},
      {"token = \"a\xFF\"\n", {"push"},
       "error: cannot read config " + path + ": stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    // All rows use the same path, so each text has to replace the one before it.
    with_config(c.text);
    expect_run(run(c.args), {c.args, 2, "", c.err});
  }
}

}  // namespace
}  // namespace tallyhaven
