/*
 * Checks the name of a report kind and whether a period has the form that kind expects.
 * check_kind_period rejects unknown kinds first, then picks the form by kind and builds the error
 * text from the same branch. The month forms all rest on the check for a full calendar day.
 */
#include "files/kinds.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"

namespace tallyhaven {
namespace {


// Needs text already known to be digits, and short enough for an int; is_day passes at most four.
int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Four-digit year, "-", two-digit month, "-", two-digit day, forming a real date.
bool is_day(std::string_view p) {
  // The length is tested first, which keeps every index below in range.
  if (p.size() != 10 || p[4] != '-' || p[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!is_ascii_digit(p[i])) return false;
  }
  std::chrono::year_month_day date{std::chrono::year{digits_value(p.substr(0, 4))},
                                   std::chrono::month{static_cast<unsigned>(digits_value(p.substr(5, 2)))},
                                   std::chrono::day{static_cast<unsigned>(digits_value(p.substr(8, 2)))}};
  // ok() refuses days the calendar lacks: 2024-02-29 passes, 2023-02-29 and 2024-13-01 do not.
  return date.ok();
}

bool is_month_and(std::string_view period, bool (*rest_ok)(std::string_view)) {
  // Splits at the first colon, so a second one lands in the rest, where both checks passed in here
  // refuse it.
  std::size_t colon = period.find(':');
  if (colon == std::string_view::npos) return false;
  return is_year_month(period.substr(0, colon)) && rest_ok(period.substr(colon + 1));
}

std::string kind_list() {
  std::string list;
  for (std::string_view kind : KNOWN_KINDS) {
    if (!list.empty()) list += ", ";
    list += kind;
  }
  return list;
}

}  // namespace

bool is_known_kind(std::string_view kind) {
  return std::find(KNOWN_KINDS.begin(), KNOWN_KINDS.end(), kind) != KNOWN_KINDS.end();
}

bool is_year_month(std::string_view text) {
  // Every month has a first day, so adding "-01" leaves only the year and month to be judged:
  // `2024-13` fails as 2024-13-01.
  return text.size() == 7 && is_day(std::string(text) + "-01");
}

bool is_package_name(std::string_view text) {
  // Also turns away empty text, which all_of below would accept.
  if (text.find('.') == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_'; });
}

bool is_region_code(std::string_view text) {
  return text.size() == 2 && is_ascii_alnum(text[0]) && is_ascii_alnum(text[1]);
}

std::expected<void, std::string> check_kind_period(std::string_view kind, std::string_view period) {
  if (!is_known_kind(kind)) {
    return std::unexpected("unknown kind `" + std::string(kind) + "` (one of: " + kind_list() + ")");
  }
  bool fits = false;
  std::string_view expected;
  if (kind == "apple_sales") {
    fits = is_day(period);
    expected = "YYYY-MM-DD";
  } else if (kind == "apple_finance") {
    fits = is_month_and(period, is_region_code);
    expected = "YYYY-MM:ZZ";
  } else if (kind == "google_installs") {
    fits = is_month_and(period, is_package_name);
    expected = "YYYY-MM:package";
  } else if (kind == "tallyhaven_csv") {
    fits = is_year_month(period) || is_day(period);
    expected = "YYYY-MM or YYYY-MM-DD";
  } else {
    // Known kinds without a branch of their own, such as google_sales, take a plain month; so
    // would a kind newly added to KNOWN_KINDS.
    fits = is_year_month(period);
    expected = "YYYY-MM";
  }
  if (fits) return {};
  return std::unexpected("period `" + std::string(period) + "` does not fit kind " + std::string(kind) +
                         " (expected " + std::string(expected) + ")");
}

}  // namespace tallyhaven
