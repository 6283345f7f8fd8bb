#pragma once
// Report kinds and the period each kind expects.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tallyhaven {

// In the order the unknown-kind message lists them.
inline constexpr std::array<std::string_view, 7> KNOWN_KINDS = {
    "apple_sales",     "apple_finance",      "google_sales",  "google_earnings",
    "google_installs", "microsoft_earnings", "tallyhaven_csv"};

bool is_known_kind(std::string_view kind);
bool is_year_month(std::string_view text);
bool is_region_code(std::string_view text);
// A Google Play package name: ASCII letters, digits, "." and "_", with at
// least one ".".
bool is_package_name(std::string_view text);

// Nothing when `period` fits `kind`, else the rejection message.
std::expected<void, std::string> check_kind_period(std::string_view kind, std::string_view period);

}  // namespace tallyhaven
