/*
 * Cuts the header value at semicolons and each part at its first colon, then matches the trimmed,
 * lower-cased key. A bad part leaves the other fields standing; when a key repeats, its last valid
 * number wins.
 */
#include <charconv>

#include "base/text.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "36x" parses as 36 but stops before the x, so the end check refuses it; overflow arrives as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RateLimit parse_rate_limit(std::string_view value) {
  RateLimit seen;
  while (!value.empty()) {
    const std::size_t semicolon = value.find(';');
    const std::string_view part = value.substr(0, semicolon);
    // Advances before any continue, so a skipped part cannot loop forever. Without a semicolon,
    // npos + 1 would wrap to 0 and yield the same text again.
    value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = to_lower_ascii(trimmed(part.substr(0, colon)));
    const std::optional<std::uint64_t> number = whole_number(trimmed(part.substr(colon + 1)));
    if (!number) continue;
    if (key == "user-hour-lim") seen.hour_limit = number;
    if (key == "user-hour-rem") seen.hour_left = number;
    if (key == "user-minute-lim") seen.minute_limit = number;
    if (key == "user-minute-rem") seen.minute_left = number;
  }
  return seen;
}

}  // namespace tallyhaven
