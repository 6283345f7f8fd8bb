/*
 * Checks how a file name alone is turned into a report kind and a month, without a file being
 * opened. One table runs whole names through `recognize_play_report`, the other runs the bare six
 * digits through `play_report_month`; both mix accepted names with near misses.
 */
#include "files/play_report.h"

#include <gtest/gtest.h>

namespace tallyhaven {
namespace {

TEST(RecognizePlayReport, NamesAndWhatTheyAreTakenFor) {
  struct Case {
    const char* name;
    const char* kind;  // empty: not a Play report name
    const char* period;
  };
  // Case is ignored, and folders are cut off at either kind of slash. An earnings name needs
  // something after the second underscore, so `earnings_202403_.zip` fails. `.gz` counts only
  // after `.csv`.
  const Case cases[] = {
      {"salesreport_202403.zip", "google_sales", "2024-03"},
      {"earnings_202403_1234567890123456.zip", "google_earnings", "2024-03"},
      {"Salesreport_202403.CSV", "google_sales", "2024-03"},
      {"salesreport_202401.csv", "google_sales", "2024-01"},
      {"salesreport_199912.csv.gz", "google_sales", "1999-12"},
      {"EARNINGS_202312_x.Csv.Gz", "google_earnings", "2023-12"},
      {"earnings_202403_a_b.csv", "google_earnings", "2024-03"},
      {"reports/2024/salesreport_202402.zip", "google_sales", "2024-02"},
      {"C:\\Downloads\\earnings_202402_77.zip", "google_earnings", "2024-02"},
      {"salesreport_202413.zip", "", ""},
      {"salesreport_202400.zip", "", ""},
      {"earnings_202403.zip", "", ""},
      {"earnings_202403_.zip", "", ""},
      {"earnings_2024031_x.zip", "", ""},
      {"salesreport_2024-03.zip", "", ""},
      {"salesreport_202403.txt", "", ""},
      {"salesreport_202403.zip.crdownload", "", ""},
      {"salesreport_202403.gz", "", ""},
      {"salesreport_20240.zip", "", ""},
      {"salesreport_2024031.zip", "", ""},
      {"installs_com.example_202403_overview.csv", "", ""},
      {"xsalesreport_202403.zip", "", ""},
      {"notes.txt", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto got = recognize_play_report(c.name);
    // An empty kind marks a name to be refused; the row ends here, since there is no result to
    // look into.
    if (*c.kind == '\0') {
      EXPECT_FALSE(got) << c.name << " gave " << got->kind << " " << got->period;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->kind, c.kind) << c.name;
    EXPECT_EQ(got->period, c.period) << c.name;
  }
}

TEST(PlayReportMonth, SixDigitsOfARealMonth) {
  const std::pair<const char*, const char*> cases[] = {
      {"202401", "2024-01"}, {"199912", "1999-12"}, {"000101", "0001-01"},
      {"202413", nullptr},   {"202400", nullptr},   {"20241", nullptr},
      {"2024011", nullptr},  {"2024-1", nullptr},   {"20240a", nullptr},
      {"", nullptr},         {"+20401", nullptr},   {"２０２４０１", nullptr},
  };
  // A null `expected` means refusal. `000101` gives `0001-01`, as the year is not limited, while
  // month 00 or 13 is refused.
  for (const auto& [text, expected] : cases) {
    auto got = play_report_month(text);
    if (expected == nullptr) {
      EXPECT_FALSE(got) << text;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(expected)) << text;
    }
  }
}

}  // namespace
}  // namespace tallyhaven
