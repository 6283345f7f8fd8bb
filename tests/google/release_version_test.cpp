#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "google/play_apps.h"
#include "support/param_names.h"

namespace tallyhaven {
namespace {

struct ReleaseCase {
  std::string name;
  std::optional<std::string> version;
};

class VersionFromReleaseName : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(VersionFromReleaseName, TakesTheFirstDottedNumberThatStartsAWord) {
  EXPECT_EQ(version_from_release_name(GetParam().name), GetParam().version) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, VersionFromReleaseName,
    ::testing::Values(ReleaseCase{"1.4.2 (120)", "1.4.2"}, ReleaseCase{"Release 2.10.", "2.10"},
                      ReleaseCase{"build 57", std::nullopt}, ReleaseCase{"v1.2.3", "2.3"},
                      ReleaseCase{"", std::nullopt}, ReleaseCase{"Spring update", std::nullopt},
                      ReleaseCase{"57 (3.0.1)", "3.0.1"},      // a run without a dot is passed over
                      ReleaseCase{"12345678901234567890.1 then 4.5", "4.5"},  // 22 characters: too long
                      ReleaseCase{"123456789012345678.0", "123456789012345678.0"},  // exactly 20
                      ReleaseCase{"x9.9 _1.0", "1.0"},  // "_" is not a letter or digit
                      ReleaseCase{"1..", std::nullopt},
                      ReleaseCase{"2.0-beta", "2.0"}, ReleaseCase{"3.", std::nullopt}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) {
      return testing::param_name(info.index, info.param.name);
    });

}  // namespace
}  // namespace tallyhaven
