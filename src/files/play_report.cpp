/*
 * Decides from a file name alone whether it is a Google Play sales or earnings report, and of
 * which month. The folder part is cut off, the rest is lowercased and loses its packing or CSV
 * suffix; then the prefix picks the kind and the digits after it give the period. No file is
 * opened, and a name that fails any step gives nullopt.
 */
#include "files/play_report.h"

#include <string>

#include "base/text.h"
#include "files/kinds.h"

namespace tallyhaven {
namespace {

bool remove_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.resize(text.size() - suffix.size());
  return true;
}

}  // namespace

std::optional<std::string> play_report_month(std::string_view t) {
  if (t.size() != 6) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // "202401" becomes "2024-01"; the digits were checked above, so only the range is left to
  // is_year_month.
  std::string month = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4));
  if (!is_year_month(month)) return std::nullopt;
  return month;
}

std::optional<PlayReportName> recognize_play_report(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string stem = to_lower_ascii(name);
  if (!remove_suffix(stem, ".zip") && !remove_suffix(stem, ".csv") &&
      !remove_suffix(stem, ".csv.gz")) {
    return std::nullopt;
  }
  constexpr std::string_view kSales = "salesreport_";
  constexpr std::string_view kEarnings = "earnings_";
  if (stem.starts_with(kSales)) {
    auto month = play_report_month(std::string_view(stem).substr(kSales.size()));
    if (!month) return std::nullopt;
    return PlayReportName{"google_sales", *month};
  }
  if (stem.starts_with(kEarnings)) {
    std::string_view rest = std::string_view(stem).substr(kEarnings.size());
    // Earnings names carry an account or payout id after the month.
    std::size_t underscore = rest.find('_');
    // Both "earnings_202401.csv" and "earnings_202401_.csv" are refused here: at least one
    // character must follow the second underscore.
    if (underscore == std::string_view::npos || underscore + 1 == rest.size()) return std::nullopt;
    auto month = play_report_month(rest.substr(0, underscore));
    if (!month) return std::nullopt;
    return PlayReportName{"google_earnings", *month};
  }
  return std::nullopt;
}

}  // namespace tallyhaven
