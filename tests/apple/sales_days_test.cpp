#include <gtest/gtest.h>

#include "apple/sales_sync.h"

#include <map>
#include <string>

namespace tallyhaven {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

const year_month_day kToday{year{2025}, month{3}, day{1}};

TEST(SalesDays, FirstRunReachesBack365DaysAcrossMonthAndYearEnds) {
  std::vector<SalesDay> days = sales_days(std::nullopt, State{}, kToday);
  ASSERT_EQ(days.size(), 365u);
  EXPECT_EQ(days.front(), (SalesDay{"2025-02-28", 1, true}));
  EXPECT_EQ(days[59].date, "2024-12-31");  // 2025-03-01 minus 60 days
  EXPECT_EQ(days.back(), (SalesDay{"2024-03-01", 365, true}));
  for (std::size_t i = 0; i < days.size(); ++i) {
    EXPECT_EQ(days[i].age, static_cast<int>(i) + 1);
    EXPECT_TRUE(days[i].fetch);
  }
}

TEST(SalesDays, LeapDayIsInTheCalendar) {
  std::vector<SalesDay> days = sales_days(2, State{}, year_month_day{year{2024}, month{3}, day{1}});
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].date, "2024-02-29");
  EXPECT_EQ(days[1].date, "2024-02-28");
}

// Every day aged `from` to `to` recorded, as complete earlier runs leave it.
State recorded(int from, int to) {
  State state;
  for (const SalesDay& d : sales_days(to, State{}, kToday)) {
    if (d.age >= from) state.apple_sales[d.date] = "no_data";
  }
  return state;
}

TEST(SalesDays, WindowIs365WhileAnOlderDayHasNoEntry) {
  struct Case {
    const char* what;
    State state;
    std::size_t window;
    int fetched;
    int recheck = 10;  // the days fetched whatever their entry
  };
  State stopped_first_run = recorded(1, 37);  // a first run cut short at day 37
  State laptop_off = recorded(22, 365);       // three weeks without a run
  State one_hole = recorded(1, 365);
  one_hole.apple_sales.erase(sales_days(200, State{}, kToday).back().date);
  State months_old;
  months_old.apple_sales["2020-01-01"] = "no_data";
  const Case cases[] = {
      {"complete", recorded(1, 365), 10, 10},
      // The last run recorded age 11: nine days since had no run.
      {"complete but the last 10", recorded(11, 365), 19, 19, 19},
      {"stopped first run", stopped_first_run, 365, 10 + 328},
      // The 21 days without an entry, and the 9 before them that no run
      // looked at on all of their first 10 days.
      {"off for three weeks", laptop_off, 30, 30, 30},
      {"one day missing", one_hole, 365, 11},
      {"only a months-old day", months_old, 365, 365, 365},
  };
  for (const Case& c : cases) {
    std::vector<SalesDay> days = sales_days(std::nullopt, c.state, kToday);
    EXPECT_EQ(days.size(), c.window) << c.what;
    EXPECT_EQ(days.front().date, "2025-02-28") << c.what;
    int fetched = 0;
    for (const SalesDay& d : days) {
      EXPECT_EQ(d.fetch, d.age <= c.recheck || !c.state.apple_sales.contains(d.date)) << c.what << " " << d.date;
      fetched += d.fetch ? 1 : 0;
    }
    EXPECT_EQ(fetched, c.fetched) << c.what;
  }
}

TEST(SalesDays, DaysKeepOlderRecordedDaysAndFetchTheRest) {
  State state;
  // Recorded: ages 1..30 except age 25; age 9 is recorded but still re-checked.
  for (const SalesDay& d : sales_days(30, State{}, kToday)) {
    if (d.age != 25) state.apple_sales[d.date] = "abc";
  }
  std::vector<SalesDay> days = sales_days(30, state, kToday);
  ASSERT_EQ(days.size(), 30u);
  int fetched = 0;
  for (const SalesDay& d : days) {
    bool expected = d.age <= 10 || d.age == 25;
    EXPECT_EQ(d.fetch, expected) << d.date;
    fetched += d.fetch ? 1 : 0;
  }
  EXPECT_EQ(fetched, 11);
}

std::chrono::sys_days day_of(const std::string& date) {
  return std::chrono::sys_days{year_month_day{year{std::stoi(date.substr(0, 4))},
                                              month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                                              day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}}};
}

// A year of daily runs, then `gap` days on which none ran, then daily runs
// again: every day is fetched by some run on or after its 10th day (or by
// the last run, for the younger ones), so a revision made while no run
// happened is fetched by the first run after; the run back requests the
// last 10 days and one more for each day missed, and every other run 10.
TEST(SalesDays, DaysWithoutARunAreMadeUpByTheNextRun) {
  struct Case {
    int gap;
    std::size_t requests_back;
  };
  const std::chrono::sys_days start{year_month_day{year{2023}, month{1}, day{1}}};
  for (const Case c : {Case{0, 10}, Case{1, 11}, Case{5, 15}, Case{21, 31}, Case{400, 365}}) {
    std::vector<std::chrono::sys_days> run_days;
    for (int d = 0; d < 400; ++d) run_days.push_back(start + std::chrono::days{d});
    const std::size_t back = run_days.size();
    for (int d = 0; d < 30; ++d) run_days.push_back(start + std::chrono::days{400 + c.gap + d});
    State state;
    std::map<std::string, std::chrono::sys_days> last_fetch;
    for (std::size_t r = 0; r < run_days.size(); ++r) {
      std::size_t requests = 0;
      for (const SalesDay& d : sales_days(std::nullopt, state, year_month_day{run_days[r]})) {
        if (!d.fetch) continue;
        ++requests;
        state.apple_sales[d.date] = "digest";
        last_fetch[d.date] = run_days[r];
      }
      if (r == back) EXPECT_EQ(requests, c.requests_back) << "gap " << c.gap;
      else if (r > 0) EXPECT_EQ(requests, 10u) << "gap " << c.gap << ", run " << r;
    }
    for (const auto& [date, fetched] : last_fetch) {
      // Days past Apple's retention at the run back are not asked for again.
      if (day_of(date) < run_days[back] - std::chrono::days{365}) continue;
      EXPECT_GE(fetched, std::min(day_of(date) + std::chrono::days{10}, run_days.back()))
          << "gap " << c.gap << ", " << date;
    }
  }
}

TEST(SalesDays, DaysOverrideTheFirstRunWindow) {
  EXPECT_EQ(sales_days(1, State{}, kToday), (std::vector<SalesDay>{{"2025-02-28", 1, true}}));
  EXPECT_EQ(sales_days(1100, State{}, kToday).back().date, "2022-02-25");
}

}  // namespace
}  // namespace tallyhaven
