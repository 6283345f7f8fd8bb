/*
 * Recognizes the by-country installs files of the report bucket by name and turns their bytes into
 * UTF-8. parse_installs_name and decode_installs_csv are independent and keep no state between
 * calls. Decoding chooses by the byte order mark and hands UTF-16 to utf16_to_utf8, which reads it
 * through Utf16Units.
 */
#include "google/installs.h"

#include <cstdint>

#include "base/text.h"
#include "files/kinds.h"
#include "files/play_report.h"

namespace tallyhaven {

namespace {

constexpr std::string_view kInstallsPrefix = "installs_";
constexpr std::string_view kCountrySuffix = "_country.csv";

// Reads UTF-16 code units from `bytes` starting after the byte order mark.
class Utf16Units {
 public:
  Utf16Units(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  // A unit needs two bytes, so a single leftover byte also ends the text. next() does no check of
  // its own and must follow a false done().
  bool done() const { return pos_ + 2 > bytes_.size(); }
  std::uint16_t next() {
    const auto a = static_cast<unsigned char>(bytes_[pos_]);
    const auto b = static_cast<unsigned char>(bytes_[pos_ + 1]);
    pos_ += 2;
    return big_endian_ ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
  // Skips the two mark bytes unseen, so the caller must already have matched them.
  std::size_t pos_ = 2;
};

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::expected<std::string, std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  Utf16Units units(bytes, big_endian);
  while (!units.done()) {
    const std::uint16_t unit = units.next();
    if (is_low_surrogate(unit)) return std::unexpected(std::string("not valid UTF-16"));
    if (!is_high_surrogate(unit)) {
      append_utf8(out, unit);
      continue;
    }
    if (units.done()) return std::unexpected(std::string("not valid UTF-16"));
    const std::uint16_t low = units.next();
    if (!is_low_surrogate(low)) return std::unexpected(std::string("not valid UTF-16"));
    // Joins ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
  }
  return out;
}

bool starts_with_bytes(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<InstallsName> parse_installs_name(std::string_view file_name) {
  if (!file_name.starts_with(kInstallsPrefix) || !file_name.ends_with(kCountrySuffix)) {
    return std::nullopt;
  }
  // Prefix and suffix can share their underscore: "installs_country.csv" passes both tests with 20
  // characters, but 9 + 12 = 21, and the subtraction below would wrap around.
  if (file_name.size() < kInstallsPrefix.size() + kCountrySuffix.size()) return std::nullopt;
  const std::string_view middle = file_name.substr(
      kInstallsPrefix.size(), file_name.size() - kInstallsPrefix.size() - kCountrySuffix.size());
  // Splits at the last underscore because packages may contain some: "com.my_app_202403" gives
  // "com.my_app" and "202403".
  const std::size_t last_underscore = middle.rfind('_');
  if (last_underscore == std::string_view::npos) return std::nullopt;
  std::optional<std::string> period = play_report_month(middle.substr(last_underscore + 1));
  const std::string_view package = middle.substr(0, last_underscore);
  if (!period || !is_package_name(package)) return std::nullopt;
  return InstallsName{std::string(package), std::move(*period)};
}

std::expected<std::string, std::string> decode_installs_csv(std::string bytes) {
  if (starts_with_bytes(bytes, "\xFF\xFE")) return utf16_to_utf8(bytes, false);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return utf16_to_utf8(bytes, true);
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) return bytes.substr(3);
  return bytes;
}

}  // namespace tallyhaven
