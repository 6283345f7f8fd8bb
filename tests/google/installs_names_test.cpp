/*
 * Covers the two steps before an installs report can be read: recognizing its file name and
 * turning its bytes into UTF-8. Both are driven by tables, where a refused name is expected as
 * null and undecodable bytes as an error. Only marked UTF-16 is converted; other bytes are
 * expected back unchanged, apart from a dropped UTF-8 mark.
 */
#include <gtest/gtest.h>

#include "google/installs.h"

namespace tallyhaven {
namespace {

struct NameCase {
  std::string file_name;
  std::optional<InstallsName> expected;
};

TEST(ParseInstallsName, AcceptsOnlyCountryBreakdownsOfDottedPackages) {
  // Packages may contain underscores, so the month cannot be taken from the first one:
  // "installs_a.b_c_d_199912_country.csv" has to give "a.b_c_d" and "1999-12". The month needs
  // exactly six digits ending in 01 to 12, the package needs a dot, and case and extension must
  // match exactly.
  const std::vector<NameCase> cases = {
      {"installs_com.example.app_202403_country.csv", InstallsName{"com.example.app", "2024-03"}},
      {"installs_com.my_app_202401_country.csv", InstallsName{"com.my_app", "2024-01"}},
      {"installs_a.b_c_d_199912_country.csv", InstallsName{"a.b_c_d", "1999-12"}},
      {"installs_com.example.app_202403_overview.csv", std::nullopt},
      {"installs_com.example.app_202413_country.csv", std::nullopt},
      {"installs_com.example.app_202400_country.csv", std::nullopt},
      {"installs_com.example.app_20243_country.csv", std::nullopt},
      {"installs_com.example.app_2024033_country.csv", std::nullopt},
      {"installs_com.example.app_2024a3_country.csv", std::nullopt},
      {"installs_comexampleapp_202403_country.csv", std::nullopt},
      {"installs_com.example-app_202403_country.csv", std::nullopt},
      {"installs__202403_country.csv", std::nullopt},
      {"installs_202403_country.csv", std::nullopt},
      {"installs_country.csv", std::nullopt},
      {"Installs_com.example.app_202403_country.csv", std::nullopt},
      {"installs_com.example.app_202403_country.CSV", std::nullopt},
      {"installs_com.example.app_202403_country.csv.gz", std::nullopt},
      {"crashes_com.example.app_202403_country.csv", std::nullopt},
      {"", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(parse_installs_name(c.file_name), c.expected) << c.file_name;
  }
}

struct DecodeCase {
  std::string label;
  std::string bytes;
  std::string expected;
};

TEST(DecodeInstallsCsv, ConvertsUtf16AndDropsByteOrderMarks) {
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes, at which a plain C string would end. The literals are
  // split after the mark because a hex escape takes in every hex digit that follows, so "\xFE"
  // joined to "a" would be one escape. The surrogate rows hold D83D DE00: 0x10000 + 0x3D * 0x400 +
  // 0x200 = 0x1F600.
  const std::vector<DecodeCase> cases = {
      {"UTF-16LE with BOM", "\xFF\xFE" "a\0,\0\xE9\0\n\0"s, "a,\u00e9\n"},
      {"UTF-16BE with BOM", "\xFE\xFF" "\0a\0,\0\xE9\0\n"s, "a,\u00e9\n"},
      {"surrogate pair LE", "\xFF\xFE" "\x3D\xD8\x00\xDE"s, "\U0001F600"},
      {"surrogate pair BE", "\xFE\xFF" "\xD8\x3D\xDE\x00"s, "\U0001F600"},
      {"BMP beyond Latin-1", "\xFF\xFE" "\xAC\x20"s, "\u20ac"},
      {"last odd byte ignored", "\xFF\xFE" "a\0b"s, "a"},
      {"BOM alone", "\xFF\xFE"s, ""},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBF" "Date,Package\n"s, "Date,Package\n"},
      {"plain UTF-8 unchanged", "Date,Package\n\xC3\xA9"s, "Date,Package\n\xC3\xA9"},
      {"UTF-16 without BOM unchanged", "a\0b\0"s, "a\0b\0"s},
      {"one byte unchanged", "\xFF"s, "\xFF"s},
      {"empty", ""s, ""s},
      {"partial UTF-8 BOM unchanged", "\xEF\xBB"s, "\xEF\xBB"s},
  };
  for (const DecodeCase& c : cases) {
    auto decoded = decode_installs_csv(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << c.label << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.label;
  }
}

TEST(DecodeInstallsCsv, UnpairedSurrogateIsNotValidUtf16) {
  using namespace std::string_literals;
  // In little-endian rows "\x3D\xD8" is the high unit D83D and "\x00\xDE" the low unit DE00. In
  // the last row the odd byte is ignored, as in the table above, which leaves the high unit
  // without a partner.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lone high at end", "\xFF\xFE" "a\0\x3D\xD8"s},
      {"high then ordinary", "\xFF\xFE" "\x3D\xD8" "a\0"s},
      {"lone low", "\xFF\xFE" "\x00\xDE" "a\0"s},
      {"two highs BE", "\xFE\xFF" "\xD8\x3D\xD8\x3D"s},
      {"high then odd byte", "\xFF\xFE" "\x3D\xD8\x00"s},
  };
  for (const auto& [label, bytes] : cases) {
    auto decoded = decode_installs_csv(bytes);
    ASSERT_FALSE(decoded.has_value()) << label;
    EXPECT_EQ(decoded.error(), "not valid UTF-16") << label;
  }
}

}  // namespace
}  // namespace tallyhaven
