// The shell completions, asked the way each shell asks them: bash through
// its completion function, zsh by a tab typed into an interactive shell,
// fish through `complete -C`. The expected words come from the usage text
// where it names them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/help_text.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven::testing {
namespace {

using Words = std::vector<std::string>;

// The path comes from a macro set by the build, so the tests load the completion files of the
// source tree and not any installed on the machine.
const std::string kSource = TALLYHAVEN_SOURCE_DIR;

// A folder to complete paths in: two files and one folder.
class CompletionFolder {
 public:
  // reports and rfile.csv share their first letter, so completing r shows whether a place offers
  // files and folders or folders only. The report inside the folder must not appear, since
  // completion lists one level at a time.
  CompletionFolder() {
    dir_.write("a.csv", "x");
    dir_.write("b.toml", "x");
    dir_.write("reports/salesreport_202401.csv", "x");
    dir_.write("rfile.csv", "x");
  }
  std::string path() const { return dir_.path().string(); }

 private:
  TempDir dir_;
};

// getline treats the newline as an ending, so "a\nb\n" gives two lines and empty text gives none.
// Blank lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A gtest ASSERT can't be used in a function that returns a value, so a missing shell is recorded
// as a failure and the empty path is still returned.
std::string shell(const std::string& name) {
  std::string path = program_on_path(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (scripts/install-deps installs it)";
  return path;
}

// The completion function's answers for a line whose last word is the one
// being completed, split into words as bash splits them (`=` on its own).
std::set<std::string> bash_answers(const Words& words, const std::string& cwd) {
  // The script fills in by hand the variables bash sets before calling a completion function.
  // COMP_CWORD is the index of the last word: for apple and an empty word the array has three
  // entries and the index is 2. The function's status is saved before the printing loop can
  // overwrite it.
  const std::string script =
      "source \"$1\"; shift\n"
      "COMP_WORDS=(tallyhaven-collect \"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
      "_tallyhaven_collect; status=$?\n"
      "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n"
      "exit $status\n";
  RunOptions options;
  // With -c, the first argument after the script becomes $0, so the word bash fills that place.
  // The completion file is then $1, and after the shift only the typed words remain.
  options.args = {"-c", script, "bash", kSource + "/completions/bash/tallyhaven-collect"};
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.cwd = cwd;
  RunResult r = run_binary(shell("bash"), options);
  EXPECT_EQ(r.status, 0) << r.err;
  // Anything a completion writes to stderr would land in the middle of the user's prompt, so even
  // a successful run must leave it empty.
  EXPECT_EQ(r.err, "");
  auto lines = lines_of(r.out);
  // A set ignores order and duplicates, so the tests compare only which words are offered.
  return {lines.begin(), lines.end()};
}

// The word being completed is often empty, and the brackets make it visible: apple followed by
// nothing prints as [apple][].
std::string joined(const Words& words) {
  std::string out;
  for (const auto& w : words) out += "[" + w + "]";
  return out;
}

struct BashCase {
  Words words;
  std::set<std::string> answers;
};

// Global options before the command, with or without a value, must not hide which command is being
// completed. Free values such as a number of days or a period get no suggestions.
TEST(BashCompletion, AnswersEachPlaceOfTheCommandLine) {
  const std::set<std::string> google = {"google_sales", "google_earnings", "google_installs"};
  // An option already on the line is not offered again: after push --kind apple_sales the list has
  // --period and --filename but not --kind. Rows with a lone equals sign stand for the --kind=goo
  // spelling, which bash hands over as three words. Folders come back without a trailing slash.
  const BashCase cases[] = {
      {{"apple", ""}, {"sync", "finance"}},
      {{"--dry-run", "apple", "f"}, {"finance"}},
      {{"--quiet", "apple", "f"}, {"finance"}},
      {{"google", ""}, {"sync"}},
      {{"--config", "x.toml", "google", ""}, {"sync"}},
      {{"push", "--kind", "goo"}, google},
      {{"push", "--kind", "=", "goo"}, google},
      {{"push", "a.csv", "--kind", "tallyhaven_csv", "--period", ""}, {}},
      {{"push", "--kind", "apple_sales", "--"},
       {"--period", "--filename", "--config", "--dry-run", "--quiet", "--verbose", "--json"}},
      {{"apple", "finance", "--month", "2024-01", "--"}, {"--region", "--config", "--dry-run", "--quiet", "--verbose", "--json"}},
      {{"watch", "reports", "--"}, {"--every", "--config", "--dry-run", "--quiet", "--verbose", "--json"}},
      {{"apple", "sync", "--days", ""}, {}},
      {{"-"}, {"--config", "--dry-run", "--quiet", "--verbose", "--json", "-q", "-v", "--help", "--version"}},
      {{"-q", "apple", "f"}, {"finance"}},
      {{"--json", "google", ""}, {"sync"}},
      {{"version", ""}, {}},
      // Paths: files after push and --config, folders only after watch.
      {{"--config", ""}, {"a.csv", "b.toml", "reports", "rfile.csv"}},
      {{"--config", "=", "b"}, {"b.toml"}},
      {{"push", "r"}, {"reports", "rfile.csv"}},
      {{"watch", "r"}, {"reports"}},
      {{"watch", ""}, {"reports"}},
  };
  CompletionFolder folder;
  for (const auto& c : cases)
    EXPECT_EQ(bash_answers(c.words, folder.path()), c.answers) << joined(c.words);
}

TEST(BashCompletion, OffersTheUsageTextsCommandsKindsAndOptions) {
  HelpText help = parse_help(program_help());
  // The count guards against a usage text that was parsed only in part, which would weaken the
  // comparison below. It has to change when a kind is added or removed.
  ASSERT_EQ(help.kinds.size(), 7u);
  CompletionFolder folder;

  EXPECT_EQ(bash_answers({"push", "--kind", ""}, folder.path()),
            std::set<std::string>(help.kinds.begin(), help.kinds.end()));
  std::set<std::string> first_words = bash_answers({""}, folder.path());
  for (const auto& command : help.commands) {
    // For a one-word command find returns npos, and substr then yields the whole word.
    std::string first = command.words.substr(0, command.words.find(' '));
    EXPECT_TRUE(first_words.contains(first)) << first;
    // Every option on a command's line is offered after that command.
    Words words;
    std::istringstream in(command.words);
    for (std::string w; in >> w;) words.push_back(w);
    // Two dashes as the unfinished word ask for the long options valid at this place.
    words.push_back("--");
    std::set<std::string> offered = bash_answers(words, folder.path());
    for (const auto& option : command.options)
      EXPECT_TRUE(offered.contains(option)) << command.words << " " << option;
  }
}

// Types each line into an interactive zsh -f that has only this completion,
// followed by one key bound to "complete like tab, then run the line", and
// prints the arguments the completed line gave the program (a function).
const char* const kZshDriver = R"(
zmodload zsh/zpty
fpath_dir=$1 work=$2; shift 2
zpty -b z zsh -f -i
zpty -w z "PS1='' RPROMPT=''; unset zle_bracketed_paste; cd ${(q)work}"
zpty -w z "fpath=(${(q)fpath_dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "tallyhaven-collect() { print -r -- \"GOT\${(L):-:}\$*:END\" }"
zpty -w z "complete-and-run() { zle expand-or-complete; zle accept-line }"
zpty -w z "zle -N complete-and-run; bindkey '^T' complete-and-run"
for line in "$@"; do
  zpty -w -n z "tallyhaven-collect $line"$'\x14'
  zpty -r z out "*GOT:*:END*"
  print -r -- "${${out##*GOT:}%%:END*}"
done
zpty -d z
)";

// Each typed prefix has one possible completion, because a tab on an ambiguous word would stop
// short of a full word. The comparison is on the arguments the completed line passes to the
// program, so the space zsh adds after a finished word does not show.
TEST(ZshCompletion, CompletesTypedLinesLikeTheTabKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"apple fi", "apple finance"},
      {"goo", "google"},
      {"st", "status"},
      {"--dry-r", "--dry-run"},
      {"apple sync --da", "apple sync --days"},
      {"apple finance --r", "apple finance --region"},
      {"push --kind google_i", "push --kind google_installs"},
      {"push --kind=apple_f", "push --kind=apple_finance"},
      {"push x.csv --kind tallyhaven_csv --f", "push x.csv --kind tallyhaven_csv --filename"},
      {"push a.c", "push a.csv"},
      {"--config b", "--config b.toml"},
      {"watch r", "watch reports"},
      {"watch reports --ev", "watch reports --every"},
  };
  CompletionFolder folder;
  RunOptions options;
  // After -c and the driver, zsh becomes $0, the completion folder $1 and the working folder $2.
  // The driver shifts these two away and treats each remaining argument as one line to type.
  options.args = {"-f", "-c", kZshDriver, "zsh", kSource + "/completions/zsh", folder.path()};
  for (const auto& [typed, completed] : cases) options.args.push_back(typed);
  // HOME points to the temporary folder so that the user's own files stay out of it, and a dumb
  // terminal keeps control sequences out of the captured output.
  options.env = {{"HOME", folder.path()}, {"TERM", "dumb"}};
  // A completion that never comes would leave zpty waiting for ever (and
  // macOS has no timeout(1) to stop it).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The minute covers the whole run, not each line: the deadline is fixed once, before the shell
  // starts.
  options.kill_when = [give_up] { return std::chrono::steady_clock::now() >= give_up; };
  RunResult r = run_binary(shell("zsh"), options);
  EXPECT_EQ(r.status, 0) << r.err;
  auto got = lines_of(r.out);
  // Answers are matched to cases by position. A missing or extra line would shift the later pairs,
  // and extra ones would index past the table, so the count must agree first.
  ASSERT_EQ(got.size(), std::size(cases)) << r.out << r.err;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
}

// fish's own answers for a line, the word before each tab.
std::set<std::string> fish_answers(const std::string& line, const std::string& cwd) {
  RunOptions options;
  // The file and the line are passed as arguments and read through argv, so the line needs no
  // quoting inside the fish code, and a trailing space in it survives.
  options.args = {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                  kSource + "/completions/fish/tallyhaven-collect.fish",
                  "tallyhaven-collect " + line};
  options.cwd = cwd;
  options.env = {{"HOME", cwd}};
  RunResult r = run_binary(shell("fish"), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> answers;
  // fish prints a description after a tab. When a line has no tab, find returns npos and the whole
  // line is kept.
  for (const auto& l : lines_of(r.out)) answers.insert(l.substr(0, l.find('\t')));
  return answers;
}

TEST(FishCompletion, AnswersEachPlaceOfTheCommandLine) {
  HelpText help = parse_help(program_help());
  CompletionFolder folder;
  // A trailing space starts a new, empty word, as in "apple ". Unlike bash, fish answers
  // --kind=google_s with the whole word, option included, and marks folders with a slash.
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"push --kind ", std::set<std::string>(help.kinds.begin(), help.kinds.end())},
      {"push --kind=google_s", {"--kind=google_sales"}},
      {"apple ", {"finance", "sync"}},
      {"--dry-run google ", {"sync"}},
      {"apple sync --", {"--days", "--config", "--dry-run", "--quiet", "--verbose", "--json"}},
      {"--config b.toml apple finance --", {"--month", "--region", "--config", "--dry-run", "--quiet", "--verbose", "--json"}},
      {"-q google ", {"sync"}},
      {"push r", {"reports/", "rfile.csv"}},
      {"--config ", {"a.csv", "b.toml", "reports/", "rfile.csv"}},
      {"watch ", {"reports/"}},
  };
  for (const auto& [line, answers] : cases)
    EXPECT_EQ(fish_answers(line, folder.path()), answers) << line;

  // An empty line asks for the first word, which must include the first word of each command in
  // the usage text.
  std::set<std::string> first_words = fish_answers("", folder.path());
  for (const auto& command : help.commands) {
    EXPECT_TRUE(first_words.contains(command.words.substr(0, command.words.find(' '))))
        << command.words;
  }
}

// Every option the usage text names, long and short, is offered by each
// shell: bash and fish as they answer, zsh as its completion file names it.
TEST(Completions, NameEveryOptionOfTheUsageText) {
  const std::string usage = program_help();
  HelpText help = parse_help(usage);
  std::set<std::string> options = help.options;
  // The short options are added by hand, each only after checking that the usage text lists it in
  // front of a long one, as in "  -q, --". If one is dropped from the text, the test stops here
  // instead of demanding it from the shells.
  for (const std::string& short_option : {"-q", "-v"}) {
    ASSERT_NE(usage.find("  " + short_option + ", --"), std::string::npos) << short_option;
    options.insert(short_option);
  }
  ASSERT_TRUE(options.contains("--json"));
  CompletionFolder folder;

  // No single place offers all the options, so the answers are gathered into one set, first with
  // no command and then after the commands. An option passes if it is offered in at least one of
  // these places.
  std::set<std::string> offered = bash_answers({"-"}, folder.path());
  for (const auto& command : help.commands) {
    Words words;
    std::istringstream in(command.words);
    for (std::string w; in >> w;) words.push_back(w);
    words.push_back("-");
    // bash is not asked after these three commands, while the fish loop below asks after each
    // command.
    if (command.words == "version" || command.words == "help" || command.words == "init") continue;
    for (const auto& o : bash_answers(words, folder.path())) offered.insert(o);
  }
  std::set<std::string> fish = fish_answers("-", folder.path());
  for (const auto& command : help.commands) {
    for (const auto& o : fish_answers(command.words + " -", folder.path())) fish.insert(o);
  }
  std::ifstream zsh_file(kSource + "/completions/zsh/_tallyhaven-collect");
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration. A file that cannot be opened gives an empty string, so every option would be
  // reported as not offered.
  const std::string zsh((std::istreambuf_iterator<char>(zsh_file)), std::istreambuf_iterator<char>());
  for (const std::string& option : options) {
    EXPECT_TRUE(offered.contains(option)) << "bash does not offer " << option;
    EXPECT_TRUE(fish.contains(option)) << "fish does not offer " << option;
    // These are the ways an option can be written in the zsh file: after a quote or a star,
    // directly before its description or with an equals sign when it takes a value, or inside a
    // brace pair such as {-q,--quiet}. The marks on both sides ensure that a longer option with
    // the same beginning does not count.
    const bool named = zsh.find("'" + option + "=[") != std::string::npos ||
                       zsh.find("*" + option + "=[") != std::string::npos ||
                       zsh.find("'" + option + "[") != std::string::npos ||
                       zsh.find("*" + option + "[") != std::string::npos ||
                       zsh.find("{" + option + ",") != std::string::npos ||
                       zsh.find("," + option + "}") != std::string::npos;
    EXPECT_TRUE(named) << "zsh does not offer " << option;
  }
}

}  // namespace
}  // namespace tallyhaven::testing
