/*
 * Runs the command-line parsing functions over tables of argument lists and compares each outcome
 * with the row's expected value or exact error text. The tests follow the stages of parsing:
 * taking one option out of a list, scanning for the global options, recognizing help and version,
 * then turning the remaining words into a typed request. A result holds either a value or an error
 * message, so the loops check which of the two it is before reading it. Rows share no state, and a
 * failed row is identified by its arguments printed in brackets.
 */
#include "main/args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tallyhaven {
namespace {

using Args = std::vector<std::string>;

// Brackets keep the word boundaries visible in a failure message: {"a b"} prints as [a b], {"a",
// "b"} as [a][b], and an empty argument as [] rather than vanishing.
std::string joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// One call of take_option and its outcome. An empty error means the call must succeed. In value,
// nullopt means the option was absent, while an empty string means it was given with nothing after
// the equals sign, as in --days=.
struct TakeCase {
  Args args;
  std::string name;
  std::optional<std::string> value;
  std::string error;
  Args left;
};

// The option name must match exactly, with two dashes and in the same case, so --daysx, -days and
// --Days all stay in the list. The word after a separate option is its value whatever it looks
// like: --days --period gives the value --period, and --days -5 gives -5.
TEST(TakeOption, TakesTheFirstOccurrenceInEitherForm) {
  // The separate form wins over the equals form even when it comes later: from --days=1 --days 2
  // the value is 2 and --days=1 is left behind. Within the separate form the first pair is taken
  // and a second pair stays. Only the first equals sign splits, so --days=a=b yields a=b.
  const TakeCase cases[] = {
      {{"a", "--days", "5", "b"}, "days", "5", "", {"a", "b"}},
      {{"--days=5", "b"}, "days", "5", "", {"b"}},
      {{"--days="}, "days", "", "", {}},
      {{"--days", "--period"}, "days", "--period", "", {}},
      {{"--days", "-5"}, "days", "-5", "", {}},
      {{"--days=1", "--days", "2"}, "days", "2", "", {"--days=1"}},
      {{"--days", "1", "--days", "2"}, "days", "1", "", {"--days", "2"}},
      {{"--days=a=b"}, "days", "a=b", "", {}},
      {{"a", "--days"}, "days", std::nullopt, "--days needs a value", {"a", "--days"}},
      {{"--daysx", "1", "-days", "2", "--Days", "3"}, "days", std::nullopt, "", {"--daysx", "1", "-days", "2", "--Days", "3"}},
      {{}, "kind", std::nullopt, "", {}},
  };
  for (const auto& c : cases) {
    // take_option removes what it finds from the vector it is given, so each row works on a copy.
    // The table is const, and its untouched arguments are still needed for the failure messages.
    Args args = c.args;
    auto result = take_option(args, c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value()) << joined(c.args);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so error() is read only
    // from a result that really holds an error.
    ASSERT_TRUE(result.has_value()) << joined(c.args) << ": " << result.error();
    // The result wraps an optional, so one dereference gives the optional itself. An absent option
    // is therefore a success that holds nullopt, not an error.
    EXPECT_EQ(*result, c.value) << joined(c.args);
    EXPECT_EQ(args, c.left) << joined(c.args);
  }
}

// One scan of the whole command line. rest holds the words that are not global options, in their
// original order, ready for the command parser.
struct ScanCase {
  Args args;
  std::optional<std::string> config_path;
  bool dry_run;
  Args rest;
};

// pre_scan does not know which options belong to a command. In push --kind --dry-run it takes
// --dry-run as the global switch, although it stands where the value of --kind would be, and
// leaves --kind without one.
TEST(PreScan, TakesGlobalOptionsAnywhere) {
  // The last --config wins, so a.toml followed by b.toml gives b.toml, and both pairs disappear
  // from the rest. --config also takes the next word unconditionally: in --config --dry-run the
  // path is --dry-run and the switch stays off. A switch given a value, such as --dry-run=1, is
  // not recognized and is passed on.
  const ScanCase cases[] = {
      {{}, std::nullopt, false, {}},
      {{"--dry-run"}, std::nullopt, true, {}},
      {{"google", "sync", "--dry-run"}, std::nullopt, true, {"google", "sync"}},
      {{"--config", "a.toml", "push", "--config", "b.toml"}, "b.toml", false, {"push"}},
      {{"--config", "--dry-run"}, "--dry-run", false, {}},
      {{"--config="}, "", false, {}},
      {{"--config=x=y", "--dry-run", "--dry-run"}, "x=y", true, {}},
      {{"--Config", "x", "--dry-run=1", "-config"}, std::nullopt, false, {"--Config", "x", "--dry-run=1", "-config"}},
      {{"push", "--kind", "--dry-run"}, std::nullopt, true, {"push", "--kind"}},
  };
  for (const auto& c : cases) {
    auto result = pre_scan(c.args);
    ASSERT_TRUE(result.has_value()) << joined(c.args);
    EXPECT_EQ(result->config_path, c.config_path) << joined(c.args);
    EXPECT_EQ(result->dry_run, c.dry_run) << joined(c.args);
    EXPECT_EQ(result->args, c.rest) << joined(c.args);
  }
}

// A trailing --config is an error even when --help stands before it or an earlier --config already
// had its file. The scan reports it instead of falling back to the earlier path.
TEST(PreScan, ConfigAtTheEndNeedsAFile) {
  for (const Args& args : {Args{"--config"}, Args{"--help", "--config"}, Args{"--config", "a", "--config"}}) {
    auto result = pre_scan(args);
    ASSERT_FALSE(result.has_value()) << joined(args);
    EXPECT_EQ(result.error(), "--config needs a file");
  }
}

// Repeating the same choice is harmless, and short and long spellings may be mixed. Short switches
// are not bundled, so -qv stays in the rest as one unknown word, as do -V and --quiet=1. A --quiet
// right after --config is its file name, so the verbosity stays Normal.
TEST(PreScan, QuietOrVerboseAnywhereButNotBoth) {
  struct Case {
    Args args;
    Verbosity verbosity;
    Args rest;
  };
  const Case cases[] = {
      {{"push", "a.csv"}, Verbosity::Normal, {"push", "a.csv"}},
      {{"--quiet", "apple", "sync"}, Verbosity::Quiet, {"apple", "sync"}},
      {{"watch", "in", "--verbose", "--every", "5"}, Verbosity::Verbose, {"watch", "in", "--every", "5"}},
      {{"--verbose", "--verbose"}, Verbosity::Verbose, {}},
      {{"--config", "--quiet", "--quiet=1"}, Verbosity::Normal, {"--quiet=1"}},
      {{"-q", "apple", "sync"}, Verbosity::Quiet, {"apple", "sync"}},
      {{"push", "-v"}, Verbosity::Verbose, {"push"}},
      {{"-q", "--quiet", "-qv", "-V"}, Verbosity::Quiet, {"-qv", "-V"}},
  };
  for (const Case& c : cases) {
    auto result = pre_scan(c.args);
    ASSERT_TRUE(result.has_value()) << joined(c.args);
    EXPECT_EQ(result->verbosity, c.verbosity) << joined(c.args);
    EXPECT_EQ(result->args, c.rest) << joined(c.args);
  }
  // The conflict is found in either order, with other words between, and in the short spelling
  // too. The message names the long options even when -q and -v were typed.
  for (const Args& both : {Args{"--quiet", "--verbose"}, Args{"google", "--verbose", "sync", "--quiet"},
                           Args{"-q", "-v"}}) {
    auto result = pre_scan(both);
    ASSERT_FALSE(result.has_value()) << joined(both);
    EXPECT_EQ(result.error(), "--quiet and --verbose exclude each other");
  }
}

// An empty command line counts as a request for help. The help words count at any position, even
// after an option that expects a value, as in push --kind -h. The bare word version counts only in
// first place, so apple version is left for the command parser to reject. Matching is by exact
// case and without a value.
TEST(HelpAndVersion, AreRecognizedByTheirWords) {
  EXPECT_TRUE(wants_help({}));
  EXPECT_TRUE(wants_help({"push", "help", "--kind", "google_sales"}));
  EXPECT_TRUE(wants_help({"push", "--kind", "-h"}));
  EXPECT_TRUE(wants_help({"version", "--help"}));
  EXPECT_FALSE(wants_help({"--HELP", "-help", "Help", "--help=1"}));
  EXPECT_TRUE(wants_version({"version", "extra"}));
  EXPECT_TRUE(wants_version({"--version"}));
  EXPECT_FALSE(wants_version({"apple", "version"}));
  EXPECT_FALSE(wants_version({"-V"}));
}

// The alternative held by expected decides which way a row is checked: a string literal becomes
// the rejection text, a request object becomes the accepted request.
struct CommandCase {
  Args args;
  std::variant<CommandRequest, std::string> expected;  // the request, or the rejection
};

// Many rows hold two faults and so fix which one is reported. In apple finance --month 2024-13 x
// the stray x is named before the bad month. In push --kind --period 2024-01 file.csv, --kind
// takes --period as its value, so the complaint is that --period is missing, not that two files
// were given.
TEST(ParseCommand, ChecksEachCommandsArgumentsInOrder) {
  // Values at the type limits separate bad syntax from bad range. For --days, -9223372036854775808
  // parses and fails the range of 1 to 1100, while 9223372036854775808 is not a number at all.
  // --every is unsigned and accepts 18446744073709551615 but not one more. One leading plus is
  // allowed, spaces are not. A region is upper-cased in its ASCII letters only, and its literal is
  // split in two because a hex escape would otherwise swallow the following a.
  const CommandCase cases[] = {
      {{"frobnicate"}, "unknown command `frobnicate` (see --help)"},
      {{"Apple", "sync"}, "unknown command `Apple` (did you mean `apple`?)"},
      {{"apple"}, "apple: expected `sync` or `finance`"},
      {{"apple", "--days", "5", "sync"}, "apple: unknown command `--days`"},
      {{"apple", "status"}, "apple: unknown command `status`"},
      {{"google"}, "google: expected `sync`"},
      {{"google", "status"}, "google: expected `sync`"},
      {{"google", "--x", "sync"}, "google: expected `sync`"},
      {{"google", "sync"}, GoogleSyncRequest{}},
      {{"google", "sync", "extra"}, "unexpected argument `extra` (see --help)"},
      {{"check"}, CheckRequest{}},
      {{"check", "--days", "3"}, "unexpected argument `--days` (see --help)"},
      {{"Check"}, "unknown command `Check` (did you mean `check`?)"},
      {{"status"}, StatusRequest{}},
      {{"status", "now"}, "unexpected argument `now` (see --help)"},
      // apple sync
      {{"apple", "sync"}, AppleSyncRequest{}},
      {{"apple", "sync", "--days", "1100"}, AppleSyncRequest{1100}},
      {{"apple", "sync", "--days", "+7"}, AppleSyncRequest{7}},
      {{"apple", "sync", "--days=1"}, AppleSyncRequest{1}},
      {{"apple", "sync", "--days", "007"}, AppleSyncRequest{7}},
      {{"apple", "sync", "--days", "0"}, "--days must be between 1 and 1100"},
      {{"apple", "sync", "--days", "-3"}, "--days must be between 1 and 1100"},
      {{"apple", "sync", "--days", "1101"}, "--days must be between 1 and 1100"},
      {{"apple", "sync", "--days", "-9223372036854775808"}, "--days must be between 1 and 1100"},
      {{"apple", "sync", "--days", "9223372036854775808"}, "--days: `9223372036854775808` is not a number"},
      {{"apple", "sync", "--days="}, "--days: `` is not a number"},
      {{"apple", "sync", "--days", " 5"}, "--days: ` 5` is not a number"},
      {{"apple", "sync", "--days", "5 "}, "--days: `5 ` is not a number"},
      {{"apple", "sync", "--days", "+"}, "--days: `+` is not a number"},
      {{"apple", "sync", "--days", "+-5"}, "--days: `+-5` is not a number"},
      {{"apple", "sync", "--days", "--5"}, "--days: `--5` is not a number"},
      {{"apple", "sync", "--days", "5x"}, "--days: `5x` is not a number"},
      {{"apple", "sync", "--days", "0x10"}, "--days: `0x10` is not a number"},
      {{"apple", "sync", "--days", "\xD9\xA3"}, "--days: `\xD9\xA3` is not a number"},
      {{"apple", "sync", "--days"}, "--days needs a value"},
      {{"apple", "sync", "--days", "5", "--days", "6"}, "unexpected argument `--days` (see --help)"},
      {{"apple", "sync", "now"}, "unexpected argument `now` (see --help)"},
      // apple finance
      {{"apple", "finance", "--month", "2024-03", "--region", "us"}, AppleFinanceRequest{"2024-03", "US"}},
      {{"apple", "finance", "--month=2024-03"}, AppleFinanceRequest{"2024-03", "ZZ"}},
      {{"apple", "finance", "--region", "us"}, "apple finance: --month YYYY-MM is required"},
      {{"apple", "finance", "--month", "2024-03", "--region", "usa"},
       "--region `USA` is not a two-letter region code"},
      {{"apple", "finance", "--month", "2024-03", "--region", "\xC3\xBC" "a"},
       "--region `\xC3\xBC" "A` is not a two-letter region code"},
      {{"apple", "finance", "--month", "2024-3", "--region", "usa"}, "--month `2024-3` is not YYYY-MM"},
      {{"apple", "finance", "--month", "2024-13", "x"}, "unexpected argument `x` (see --help)"},
      {{"apple", "finance", "--month", "2024-03", "--region"}, "--region needs a value"},
      // push
      {{"push", "f.csv", "--kind", "google_sales", "--period", "2024-01"},
       PushRequest{"f.csv", "google_sales", "2024-01", std::nullopt}},
      {{"push", "--filename=r.csv", "--period", "2024-01-31", "--kind", "apple_sales", "f.csv"},
       PushRequest{"f.csv", "apple_sales", "2024-01-31", "r.csv"}},
      {{"push", "f.csv", "--period", "2024-01"}, "push: --kind is required"},
      {{"push", "--kind", "--period", "2024-01", "file.csv"}, "push: --period is required"},
      {{"push", "f.csv", "--kind", "google_sales", "--period"}, "--period needs a value"},
      {{"push", "a.csv", "b.csv", "--kind", "google_sales", "--period", "2024-01"}, "push: give exactly one file"},
      {{"push", "--kind", "google_sales", "--period", "2024-01"}, "push: give exactly one file"},
      {{"push", "f.csv", "--kind", "google_sales", "--period", "2024-01", "--filename"}, "--filename needs a value"},
      {{"push", "f.csv", "--kind", "x", "--period", "2024-01"},
       "unknown kind `x` (one of: apple_sales, apple_finance, google_sales, google_earnings, google_installs, "
       "microsoft_earnings, tallyhaven_csv)"},
      {{"push", "f.csv", "--kind", "google_sales", "--period", "2024-13"},
       "period `2024-13` does not fit kind google_sales (expected YYYY-MM)"},
      // watch
      {{"watch", "reports"}, WatchRequest{"reports", std::nullopt}},
      {{"watch", "reports", "--every", "0"}, WatchRequest{"reports", 0}},
      {{"watch", "--every=+15", "reports"}, WatchRequest{"reports", 15}},
      {{"watch", "r", "--every", "18446744073709551615"}, WatchRequest{"r", 18446744073709551615ull}},
      {{"watch", "r", "--every", "18446744073709551616"},
       "--every: `18446744073709551616` is not a number of minutes"},
      {{"watch", "r", "--every", "-5"}, "--every: `-5` is not a number of minutes"},
      {{"watch", "r", "--every", ""}, "--every: `` is not a number of minutes"},
      {{"watch", "r", "--every", "1.5"}, "--every: `1.5` is not a number of minutes"},
      {{"watch", "--every", "5"}, "watch: give exactly one folder"},
      {{"watch", "a", "b"}, "watch: give exactly one folder"},
      {{"watch", "a", "--every"}, "--every needs a value"},
      // A misspelt command or option is named with the one it most likely is.
      {{"stauts"}, "unknown command `stauts` (did you mean `status`?)"},
      {{"pusj", "a.csv"}, "unknown command `pusj` (did you mean `push`?)"},
      {{"--qiet", "apple", "sync"}, "unknown option `--qiet` (did you mean `--quiet`?)"},
      {{"--frob"}, "unknown command `--frob` (see --help)"},
      {{"apple", "snyc"}, "apple: unknown command `snyc` (did you mean `sync`?)"},
      {{"apple", "sync", "--day", "5"}, "unknown option `--day` (did you mean `--days`?)"},
      {{"apple", "sync", "--day=5"}, "unknown option `--day` (did you mean `--days`?)"},
      {{"apple", "finance", "--mnth", "2024-03"}, "unknown option `--mnth` (did you mean `--month`?)"},
      {{"apple", "finance", "--month", "2024-03", "--regoin", "US"},
       "unknown option `--regoin` (did you mean `--region`?)"},
      {{"push", "f.csv", "--knd", "google_sales", "--period", "2024-01"},
       "unknown option `--knd` (did you mean `--kind`?)"},
      {{"push", "f.csv", "--kind", "google_sales", "--period", "2024-01", "--filname", "x"},
       "unknown option `--filname` (did you mean `--filename`?)"},
      {{"watch", "r", "--evry", "5"}, "unknown option `--evry` (did you mean `--every`?)"},
      {{"google", "sync", "--dryrun"}, "unknown option `--dryrun` (did you mean `--dry-run`?)"},
      {{"status", "--jsno"}, "unknown option `--jsno` (did you mean `--json`?)"},
      // Nothing close, or an option given twice: as before.
      {{"apple", "sync", "--weeks", "2"}, "unexpected argument `--weeks` (see --help)"},
  };
  for (const auto& c : cases) {
    auto result = parse_command(c.args);
    // get_if yields null when the row holds a request, so this one test both selects the branch
    // and fetches the message.
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(result.has_value()) << joined(c.args);
      EXPECT_EQ(result.error(), *message) << joined(c.args);
    } else {
      ASSERT_TRUE(result.has_value()) << joined(c.args) << ": " << result.error();
      // EXPECT_TRUE does not print the two requests when they differ, so the bracketed arguments
      // are what identifies the row.
      EXPECT_TRUE(*result == std::get<CommandRequest>(c.expected)) << joined(c.args);
    }
  }
}

}  // namespace
}  // namespace tallyhaven
