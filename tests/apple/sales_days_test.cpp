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

TEST(SalesDays, RecordedStateRechecksTheLastTenDays) {
  State state;
  state.apple_sales["2020-01-01"] = "no_data";  // any entry ends the first run
  std::vector<SalesDay> days = sales_days(std::nullopt, state, kToday);
  ASSERT_EQ(days.size(), 10u);
  EXPECT_EQ(days.front().date, "2025-02-28");
  EXPECT_EQ(days.back().date, "2025-02-19");
  for (const SalesDay& d : days) EXPECT_TRUE(d.fetch) << d.date;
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
