#include <gtest/gtest.h>

#include "apple/sales_sync.h"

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
  };
  State stopped_first_run = recorded(1, 37);  // a first run cut short at day 37
  State laptop_off = recorded(22, 365);       // three weeks without a run
  State one_hole = recorded(1, 365);
  one_hole.apple_sales.erase(sales_days(200, State{}, kToday).back().date);
  State months_old;
  months_old.apple_sales["2020-01-01"] = "no_data";
  const Case cases[] = {
      {"complete", recorded(1, 365), 10, 10},
      {"complete but the last 10", recorded(11, 365), 10, 10},
      {"stopped first run", stopped_first_run, 365, 10 + 328},
      {"off for three weeks", laptop_off, 365, 21},
      {"one day missing", one_hole, 365, 11},
      {"only a months-old day", months_old, 365, 365},
  };
  for (const Case& c : cases) {
    std::vector<SalesDay> days = sales_days(std::nullopt, c.state, kToday);
    EXPECT_EQ(days.size(), c.window) << c.what;
    EXPECT_EQ(days.front().date, "2025-02-28") << c.what;
    int fetched = 0;
    for (const SalesDay& d : days) {
      EXPECT_EQ(d.fetch, d.age <= 10 || !c.state.apple_sales.contains(d.date)) << c.what << " " << d.date;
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

TEST(SalesDays, DaysOverrideTheFirstRunWindow) {
  EXPECT_EQ(sales_days(1, State{}, kToday), (std::vector<SalesDay>{{"2025-02-28", 1, true}}));
  EXPECT_EQ(sales_days(1100, State{}, kToday).back().date, "2022-02-25");
}

}  // namespace
}  // namespace tallyhaven
