/*
 * Checks the progress line, its time-left text, the column count for terminals and the console
 * that filters by verbosity. The progress tests move a clock by hand, so whether a line is drawn
 * and what time it shows rest on exact milliseconds. The line remembers earlier calls, so the
 * steps within such a test depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/text.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

const std::string kDot = " \u00B7 ";

struct ProgressFixture : ::testing::Test {
  std::int64_t now = 5'000;
  // The lambda reads now through this, so adding to now moves the line's clock.
  ProgressLine line{[this] { return now; }};

  std::string at(std::size_t done, std::size_t total, std::string_view item = "2024-03-04") {
    return line.text_for(ProgressStep{"Apple sales", done, total, item});
  }
};

TEST_F(ProgressFixture, TimeLeftOnlyOnceThePhaseHasRunAWhile) {
  EXPECT_EQ(at(0, 365), "Apple sales 0/365" + kDot + "2024-03-04");
  now += 1'000;
  EXPECT_EQ(at(5, 365), "Apple sales 5/365" + kDot + "2024-03-04");  // too early to tell
  now += 2'000;  // 3 s for 10 days: 355 days left take about 107 s
  // 3,000 ms * 355 / 10 is 106,500 ms, which rounds up to 2 min.
  EXPECT_EQ(at(10, 365), "Apple sales 10/365" + kDot + "2024-03-04" + kDot + "about 2 min left");
  now += 57'000;  // 60 s for 300 days
  // 65 days are left: 60 s * 65 / 300 is 13 s.
  EXPECT_EQ(at(300, 365), "Apple sales 300/365" + kDot + "2024-03-04" + kDot + "about 13 s left");
  now += 1'000;
  EXPECT_EQ(at(365, 365, ""), "Apple sales 365/365");
}

TEST_F(ProgressFixture, RedrawsAreSpacedOutAndANewPhaseStartsItsOwnClock) {
  ASSERT_FALSE(at(0, 5000).empty());
  now += 40;
  EXPECT_EQ(at(1, 5000), "");  // the line drawn 40 ms ago stays
  now += 60;
  EXPECT_EQ(at(2, 5000), "Apple sales 2/5000" + kDot + "2024-03-04");
  now += 10'000;
  // On the old phase's clock, 1 of 3 after 10 s would already give a time left; the new label
  // shows none.
  EXPECT_EQ(line.text_for(ProgressStep{"watch in", 1, 3, "salesreport_202401.zip"}),
            "watch in 1/3" + kDot + "salesreport_202401.zip");
  // The clock has not moved since the last line, so without the reset the next one would come too
  // soon to be drawn.
  line.reset();
  EXPECT_EQ(line.text_for(ProgressStep{"watch in", 0, 3, "a\nb\x1b[2J"}), "watch in 0/3" + kDot + "a\\x0Ab\\x1B[2J");
}

TEST(TimeLeftText, RoundsUpToTheUnitItShows) {
  // Rounding up can carry into the next unit: 59,001 ms becomes 60 s and so 1 min. Hours are the
  // largest unit, so 90,000,000 ms stays 25 h.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 s"},         {1, "1 s"},           {59'000, "59 s"},         {59'001, "1 min"},
      {61'000, "2 min"},  {3'540'000, "59 min"}, {3'600'000, "1 h"},      {3'660'001, "1 h 2 min"},
      {90'000'000, "25 h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(time_left_text(ms), text) << ms;
}

TEST(FitToColumns, CountsWhatATerminalShows) {
  EXPECT_EQ(display_columns("abc"), 3u);
  EXPECT_EQ(display_columns("\u65e5\u672c"), 4u);   // wide
  EXPECT_EQ(display_columns("e\u0301"), 1u);        // a combining accent
  EXPECT_EQ(fit_to_columns("abcdef", 4), "abcd");
  EXPECT_EQ(fit_to_columns("ab\u65e5\u672c", 3), "ab");  // half a wide character does not fit
  EXPECT_EQ(fit_to_columns("e\u0301x", 1), "e\u0301");
  EXPECT_EQ(fit_to_columns("abc", 10), "abc");
}

// Quiet is silent on success: only errors, warnings and the lines that
// tell of a failure are left.
TEST(ConsoleWith, QuietKeepsOnlyProblemsVerboseAddsDetails) {
  struct Case {
    Verbosity verbosity;
    std::string out;
    std::string err;
  };
  // Problems go to the output text and details to the error text, which is why only the Verbose
  // case has a line before the error.
  const Case cases[] = {
      {Verbosity::Quiet, "  FAIL y\n", "error: x\n"},
      {Verbosity::Normal, "  item\ndone\n  FAIL y\n", "error: x\n"},
      {Verbosity::Verbose, "  item\ndone\n  FAIL y\n", "  GET /a: HTTP 200\nerror: x\n"},
  };
  for (const Case& c : cases) {
    auto captured = std::make_shared<testing::CapturedConsole>();
    std::shared_ptr<Console> console = console_with(captured, c.verbosity);
    console->item("  item\n");
    console->detail("  GET /a: HTTP 200\n");
    console->out("done\n");
    console->problem("  FAIL y\n");
    console->err("error: x\n");
    EXPECT_EQ(captured->out_text(), c.out);
    EXPECT_EQ(captured->err_text(), c.err);
  }
}

}  // namespace
}  // namespace tallyhaven
