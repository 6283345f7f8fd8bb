// Each command's help, read from the manual page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command_help.h"

#include <algorithm>
#include <regex>
#include <set>

#include "main/usage.h"
#include "support/help_text.h"

namespace tallyhaven {
namespace {

// Finding the topic means ignoring the help word, wherever it stands, and matching the command
// words at the front of what is left. Options after the command do not matter.
TEST(HelpTopic, NamesTheCommandWhereverTheHelpWordStands) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> topic;
  };
  // A two-word command must have its words side by side: apple --days 5 sync -h names no topic,
  // because --days follows apple. apple alone is only half a command, so it has no topic either.
  const Case cases[] = {
      {{"help", "apple", "sync"}, "apple sync"},
      {{"apple", "sync", "--help"}, "apple sync"},
      {{"apple", "finance", "-h", "--month", "2024-01"}, "apple finance"},
      {{"push", "-h"}, "push"},
      {{"push", "help", "--kind", "google_sales"}, "push"},
      {{"google", "sync", "help"}, "google sync"},
      {{"-h", "init"}, "init"},
      // No command of its own: the usage text.
      {{"help"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"apple", "-h"}, std::nullopt},
      {{"apple", "--days", "5", "sync", "-h"}, std::nullopt},
      {{"frobnicate", "-h"}, std::nullopt},
      {{"version", "--help"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(help_topic(c.args), c.topic) << ::testing::PrintToString(c.args);
}

// A small roff page with traps for the lookup. The entry pushed begins with push but is another
// command. The first example has --dry-run before push, so it must be passed over. The second is
// the one wanted and runs over two lines, and the third shows that the search stops at the first
// match.
const char* const kPage =
    ".TH X 1\n"
    ".SH COMMANDS\n"
    ".TP\n"
    "\\fBpush\\fP \\fIfile\\fP [\\fB\\-\\-kind\\fP \\fIkind\\fP]\n"
    "Uploads one\n"
    ".B local\n"
    "report\n"
    ".RB ( \"see \\(ga\\-\\-kind\\(ga\" ).\n"
    ".PP\n"
    "Second \\(pc paragraph.\n"
    ".RS\n"
    ".TP\n"
    ".BI \\-\\-kind \" kind\"\n"
    "The kind.\n"
    ".RE\n"
    ".TP\n"
    ".B pushed\n"
    "Not this one.\n"
    ".SH EXAMPLES\n"
    ".EX\n"
    "tallyhaven\\-collect \\-\\-dry\\-run push a.csv\n"
    "tallyhaven\\-collect push b.csv \\e\n"
    "    \\-\\-kind google_sales\n"
    "tallyhaven\\-collect push c.csv\n"
    ".EE\n";

// The expected text shows each conversion: italic file becomes FILE, the escape \(ga becomes a
// backtick and \(pc a middle dot. Source lines are joined into paragraphs, so Uploads one, local
// and report form one sentence. The closing lines about global options are not in the page's
// entry; the renderer adds them.
TEST(CommandHelp, RendersTheEntryItsOptionsAndTheFirstExampleThatRunsIt) {
  EXPECT_EQ(command_help(kPage, "push"),
            "tallyhaven-collect push FILE [--kind KIND]\n"
            "\n"
            "  Uploads one local report (see `--kind`).\n"
            "\n"
            "  Second \u00B7 paragraph.\n"
            "\n"
            "OPTIONS\n"
            "  --kind KIND\n"
            "      The kind.\n"
            "  --config FILE, --dry-run, -q/--quiet, -v/--verbose, --json\n"
            "      the global options: see `tallyhaven-collect help`\n"
            "\n"
            "EXAMPLE\n"
            "  tallyhaven-collect push b.csv \\\n"
            "      --kind google_sales\n");
  // A command the page does not describe, or a page without any text, gives nullopt rather than an
  // empty help text.
  EXPECT_EQ(command_help(kPage, "watch"), std::nullopt);
  EXPECT_EQ(command_help("", "push"), std::nullopt);
}

// The sixty words make 350 letters and digits, and 409 characters with single spaces between them.
// That cannot fit on fewer than six lines of eighty, and the headings and option lines come on
// top.
TEST(CommandHelp, LongTextIsWrappedAtEightyColumns) {
  std::string page = ".SH COMMANDS\n.TP\n.B check\n";
  for (int i = 0; i < 60; ++i) page += "word" + std::to_string(i) + "\n";
  std::optional<std::string> help = command_help(page, "check");
  ASSERT_TRUE(help);
  std::size_t start = 0, lines = 0;
  while (start < help->size()) {
    std::size_t end = help->find('\n', start);
    // The length excludes the newline and counts bytes, which equals columns here because the
    // generated words are plain ASCII.
    EXPECT_LE(end - start, 80u) << help->substr(start, end - start);
    start = end + 1;
    ++lines;
  }
  // This lower bound catches text that was cut short instead of wrapped, which would pass the
  // width check.
  EXPECT_GT(lines, 8u);
}

// The program's own page has an entry, an option list and an example for
// every command that has help of its own.
TEST(CommandHelp, TheBuiltInPageCoversEveryCommand) {
  for (const char* command :
       {"apple sync", "apple finance", "google sync", "push", "watch", "check", "status", "init"}) {
    std::optional<std::string> help = command_help(builtin_manual_page(), command);
    ASSERT_TRUE(help) << command;
    EXPECT_TRUE(help->starts_with("tallyhaven-collect " + std::string(command))) << *help;
    EXPECT_NE(help->find("\nOPTIONS\n"), std::string::npos) << *help;
    // The example must begin with the program name directly followed by the command, so an example
    // line with a global option in between does not satisfy it.
    EXPECT_NE(help->find("\nEXAMPLE\n  tallyhaven-collect " + std::string(command)), std::string::npos) << *help;
    // A backslash that continues an example line is followed by a newline, so it matches none of
    // these sequences and is allowed to remain.
    for (const char* escape : {"\\f", "\\(", "\\-", "\\&", "\\e"}) {
      EXPECT_EQ(help->find(escape), std::string::npos) << "a roff escape left in: " << *help;
    }
    // The help is one entry of the page: a section it points to is not in it.
    EXPECT_FALSE(std::regex_search(*help, std::regex("[A-Z]{3,}( [A-Z]{3,})* (below|above)")))
        << "it refers to a section it does not hold: " << *help;
  }
}

// What `COMMAND --help` prints names every option that the usage text
// gives for it, and every global option, long and short.
TEST(CommandHelp, EachCommandsPageNamesEveryOptionOfTheUsageText) {
  const testing::HelpText usage = testing::parse_help(usage_text());
  // An option printed on some command's line belongs to that command. Whatever the usage text
  // lists beyond these is treated as global, so a new global option is checked on each page
  // without a change here.
  std::set<std::string> own;
  for (const auto& command : usage.commands) own.insert(command.options.begin(), command.options.end());
  std::vector<std::string> globals = {"-q", "-v"};
  for (const std::string& option : usage.options) {
    if (!own.contains(option)) globals.push_back(option);
  }
  // If --json were not sorted among the globals, the split above would have gone wrong and the
  // loop below would check too little, so the test stops here.
  ASSERT_NE(std::find(globals.begin(), globals.end(), "--json"), globals.end());
  for (const auto& command : usage.commands) {
    std::optional<std::string> topic = help_topic({"help", command.words});
    // command.words holds a two-word command as one string, such as apple sync. It is split at the
    // space into separate arguments, as a shell would pass them, and asked with the help word at
    // the end instead of the front.
    if (command.words.find(' ') != std::string::npos) {
      topic = help_topic({command.words.substr(0, command.words.find(' ')),
                          command.words.substr(command.words.find(' ') + 1), "--help"});
    }
    if (!topic) continue;  // version and help have none of their own
    // A topic without a page becomes an empty string, in which no option is found, so the failure
    // lists the options by name.
    const std::string help = command_help(builtin_manual_page(), *topic).value_or("");
    std::vector<std::string> named = command.options;
    named.insert(named.end(), globals.begin(), globals.end());
    for (const std::string& option : named) {
      // A space or a slash must precede the option, because pairs are printed as -q/--quiet and
      // the long name then follows the slash.
      const bool found = help.find(" " + option) != std::string::npos || help.find("/" + option) != std::string::npos;
      EXPECT_TRUE(found) << command.words << " --help does not name " << option << ":\n" << help;
    }
  }
}

// `help bogus` names no command: an error, with the command meant.
TEST(HelpRejection, AHelpRequestForNoCommandIsAnError) {
  // Having no topic is not by itself an error: version --help and apple -h name known words and
  // pass. Rejections use the same wording as parsing a command, including the suggestion for a
  // near miss. google has a single subcommand, so google sink gets the expected word instead of a
  // suggestion.
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{"help"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"help", "push"}, std::nullopt},
      {{"version", "--help"}, std::nullopt},
      {{"apple", "-h"}, std::nullopt},
      {{"push", "help", "--kind", "x"}, std::nullopt},
      {{"help", "bogus"}, "unknown command `bogus` (see --help)"},
      {{"help", "stauts"}, "unknown command `stauts` (did you mean `status`?)"},
      {{"chek", "--help"}, "unknown command `chek` (did you mean `check`?)"},
      {{"help", "apple", "snyc"}, "apple: unknown command `snyc` (did you mean `sync`?)"},
      {{"google", "sink", "-h"}, "google: expected `sync`"},
  };
  for (const auto& [args, rejection] : cases) {
    EXPECT_EQ(help_rejection(args), rejection) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace tallyhaven
