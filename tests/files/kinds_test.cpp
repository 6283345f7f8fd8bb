/*
 * Pins down which report kinds and periods are accepted and the exact words of each refusal. The
 * table for `check_kind_period` joins a kind with a period and compares whole messages, built from
 * `kList` and `mismatch`. The smaller tests below it take the year-month, region and kind checks
 * one at a time, with input that has the right length but the wrong bytes.
 */
#include "files/kinds.h"

#include <gtest/gtest.h>

namespace tallyhaven {
namespace {

// The refusal lists the kinds in this order, so adding, renaming or moving a kind changes the
// expected text here too.
const std::string kList =
    "apple_sales, apple_finance, google_sales, google_earnings, google_installs, microsoft_earnings, "
    "tallyhaven_csv";

struct KindPeriodCase {
  std::string kind;
  std::string period;
  std::string error;  // empty: accepted
};

// The period is quoted as it came, spaces included, so ` 2024-01` shows its leading space between
// the backquotes.
std::string mismatch(const std::string& period, const std::string& kind, const std::string& expected) {
  return "period `" + period + "` does not fit kind " + kind + " (expected " + expected + ")";
}

TEST(CheckKindPeriod, AcceptsAndRejectsByTheKindsRule) {
  // Kinds are compared exactly, without trimming or folding case. Days must exist: 2024-02-29
  // passes in a leap year, 2023-02-29 does not. A region is two letters or digits in either case.
  // A package needs a dot and no slash or backslash, so `noperiod` and `../etc` both fail.
  const KindPeriodCase cases[] = {
      {"Google_Sales", "2024-01", "unknown kind `Google_Sales` (one of: " + kList + ")"},
      {"google_sales ", "2024-01", "unknown kind `google_sales ` (one of: " + kList + ")"},
      {"", "2024-01", "unknown kind `` (one of: " + kList + ")"},
      {"google_sales", "2024-01", ""},
      {"google_sales", "2024-13", mismatch("2024-13", "google_sales", "YYYY-MM")},
      {"google_sales", " 2024-01", mismatch(" 2024-01", "google_sales", "YYYY-MM")},
      {"google_earnings", "1999-12", ""},
      {"google_earnings", "2024-1", mismatch("2024-1", "google_earnings", "YYYY-MM")},
      {"microsoft_earnings", "2024/01", mismatch("2024/01", "microsoft_earnings", "YYYY-MM")},
      {"microsoft_earnings", "2024-00", mismatch("2024-00", "microsoft_earnings", "YYYY-MM")},
      {"apple_sales", "2024-02-29", ""},
      {"apple_sales", "2023-02-29", mismatch("2023-02-29", "apple_sales", "YYYY-MM-DD")},
      {"apple_sales", "2024-02-30", mismatch("2024-02-30", "apple_sales", "YYYY-MM-DD")},
      {"apple_sales", "2024-2-1", mismatch("2024-2-1", "apple_sales", "YYYY-MM-DD")},
      {"apple_sales", "2024-02-29 ", mismatch("2024-02-29 ", "apple_sales", "YYYY-MM-DD")},
      {"apple_sales", "2024-01", mismatch("2024-01", "apple_sales", "YYYY-MM-DD")},
      {"apple_finance", "2024-03:US", ""},
      {"apple_finance", "2024-03:us", ""},
      {"apple_finance", "2024-03:Z9", ""},
      {"apple_finance", "2024-03:USA", mismatch("2024-03:USA", "apple_finance", "YYYY-MM:ZZ")},
      {"apple_finance", "2024-03", mismatch("2024-03", "apple_finance", "YYYY-MM:ZZ")},
      {"apple_finance", "2024-03-01:US", mismatch("2024-03-01:US", "apple_finance", "YYYY-MM:ZZ")},
      {"apple_finance", "2024-03:U", mismatch("2024-03:U", "apple_finance", "YYYY-MM:ZZ")},
      {"tallyhaven_csv", "2024-03", ""},
      {"tallyhaven_csv", "2024-03-15", ""},
      {"tallyhaven_csv", "2024-3-15", mismatch("2024-3-15", "tallyhaven_csv", "YYYY-MM or YYYY-MM-DD")},
      {"google_installs", "2024-03:com.example.app", ""},
      {"google_installs", "2024-03:com.Example_2.app9", ""},
      {"google_installs", "2024-03:noperiod", mismatch("2024-03:noperiod", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-03:../etc", mismatch("2024-03:../etc", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-03:com.a/b", mismatch("2024-03:com.a/b", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-03:com.a\\b", mismatch("2024-03:com.a\\b", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-03:", mismatch("2024-03:", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-03", mismatch("2024-03", "google_installs", "YYYY-MM:package")},
      {"google_installs", "2024-13:com.a", mismatch("2024-13:com.a", "google_installs", "YYYY-MM:package")},
  };
  for (const auto& c : cases) {
    auto result = check_kind_period(c.kind, c.period);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.kind << " " << c.period << ": " << result.error();
    } else {
      // Stops at a wrongly accepted row, because reading error() from a result that holds a value
      // is undefined.
      ASSERT_FALSE(result.has_value()) << c.kind << " " << c.period;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// The year has no lower bound, so `0000-01` passes. `+024-01` has seven bytes too and fails on its
// sign. Full-width digits look right but take three bytes each in UTF-8, which makes that text 15
// bytes long.
TEST(IsYearMonth, NeedsSevenBytesFormingARealMonth) {
  for (const char* good : {"2024-01", "1999-12", "0000-01", "9999-12"}) EXPECT_TRUE(is_year_month(good)) << good;
  for (const char* bad : {"2024-13", "2024-1", "202401", "2024/01", "2024-00", "+024-01", "2024-1a", "",
                          "2024-01-01", "２０２４-01"}) {
    EXPECT_FALSE(is_year_month(bad)) << bad;
  }
}

// `Ü` is a single letter but two bytes in UTF-8, so a check of the length alone would let it
// through.
TEST(IsRegionCode, TwoAsciiLettersOrDigits) {
  for (const char* good : {"US", "us", "Z9", "00"}) EXPECT_TRUE(is_region_code(good)) << good;
  for (const char* bad : {"USA", "U", "", "U-", "Ü", " U"}) EXPECT_FALSE(is_region_code(bad)) << bad;
}

// Looping over KNOWN_KINDS covers a newly added kind without a change here. `apple` is only the
// beginning of two kinds, and a beginning is not enough.
TEST(IsKnownKind, ExactNamesOnly) {
  for (auto kind : KNOWN_KINDS) EXPECT_TRUE(is_known_kind(kind));
  EXPECT_FALSE(is_known_kind("apple"));
  EXPECT_FALSE(is_known_kind("APPLE_SALES"));
}

}  // namespace
}  // namespace tallyhaven
