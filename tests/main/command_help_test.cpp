// Each command's help, read from the manual page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command_help.h"

namespace tallyhaven {
namespace {

TEST(HelpTopic, NamesTheCommandWhereverTheHelpWordStands) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> topic;
  };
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
  for (const Case& c : cases) EXPECT_EQ(help_topic(c.args), c.topic) << testing::PrintToString(c.args);
}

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
            "  --config FILE, --dry-run, --quiet, --verbose\n"
            "      the global options: see `tallyhaven-collect help`\n"
            "\n"
            "EXAMPLE\n"
            "  tallyhaven-collect push b.csv \\\n"
            "      --kind google_sales\n");
  EXPECT_EQ(command_help(kPage, "watch"), std::nullopt);
  EXPECT_EQ(command_help("", "push"), std::nullopt);
}

TEST(CommandHelp, LongTextIsWrappedAtEightyColumns) {
  std::string page = ".SH COMMANDS\n.TP\n.B check\n";
  for (int i = 0; i < 60; ++i) page += "word" + std::to_string(i) + "\n";
  std::optional<std::string> help = command_help(page, "check");
  ASSERT_TRUE(help);
  std::size_t start = 0, lines = 0;
  while (start < help->size()) {
    std::size_t end = help->find('\n', start);
    EXPECT_LE(end - start, 80u) << help->substr(start, end - start);
    start = end + 1;
    ++lines;
  }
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
    EXPECT_NE(help->find("\nEXAMPLE\n  tallyhaven-collect " + std::string(command)), std::string::npos) << *help;
    for (const char* escape : {"\\f", "\\(", "\\-", "\\&", "\\e"}) {
      EXPECT_EQ(help->find(escape), std::string::npos) << "a roff escape left in: " << *help;
    }
  }
}

}  // namespace
}  // namespace tallyhaven
