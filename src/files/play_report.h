#pragma once
// Recognizing Google Play report file names.

#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

struct PlayReportName {
  std::string kind;    // "google_sales" or "google_earnings"
  std::string period;  // "YYYY-MM"
};

std::optional<PlayReportName> recognize_play_report(std::string_view name);

// "YYYYMM" → "YYYY-MM" when it is a valid month.
std::optional<std::string> play_report_month(std::string_view six_chars);

}  // namespace tallyhaven
