/*
 * Tests how an app's version list is reduced to release items, one platform and a current version,
 * with a table of small lists run through walk_versions. Versions are taken newest first by
 * creation date. Each platform gives its newest version and, if that one is not live, its newest
 * live one as well. A live iOS version decides the platform ahead of newer live ones elsewhere.
 * Two smaller tests pin the helpers for platform names and live states.
 */
#include <gtest/gtest.h>

#include "apple/version_walk.h"

namespace tallyhaven {
namespace {

const char* const kAt = "2025-03-01T09:15:00Z";

// A version resource; an empty `created` or `state` leaves the attribute out.
Json version(const char* platform, const char* text, const char* state, const char* created,
             const char* state_key = "appStoreState") {
  // Attributes are added only when given, so a row can show what the walk does when one is
  // missing, which differs from an empty string in the JSON.
  Json attributes = {{"versionString", text}};
  if (platform[0] != '\0') attributes["platform"] = platform;
  // The key can be changed so that a row can give its state under appVersionState alone.
  if (state[0] != '\0') attributes[state_key] = state;
  if (created[0] != '\0') attributes["createdDate"] = created;
  return Json{{"id", std::string("v-") + text}, {"type", "appStoreVersions"},
              {"attributes", attributes}};
}

// Holds the three values that differ between release items. The values shared by all of them are
// checked inside the test's loop.
struct Item {
  std::string version;
  std::string platform;
  std::string raw_state;
  bool operator==(const Item&) const = default;
};

// Lets a failed comparison print items as "2.0/ios/WAITING_FOR_REVIEW" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << i.version << "/" << i.platform << "/" << i.raw_state;
}

// One row: the list given to the walk and what must come out. `current` is empty when no version
// is live, while `platform` always has a value, "ios" for an empty list.
struct WalkCase {
  const char* name;
  Json versions;
  std::vector<Item> items;
  std::string platform;
  std::optional<std::string> current;
};

class VersionWalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(VersionWalkTable, GivesReleaseItemsPlatformAndCurrentVersion) {
  const WalkCase& c = GetParam();
  VersionWalk walk = walk_versions("app1", c.versions, kAt);
  std::vector<Item> items;
  for (const Json& item : walk.release_items) {
    EXPECT_EQ(item["external_app_id"], "app1");
    EXPECT_EQ(item["state_at"], kAt);
    EXPECT_TRUE(item["rejection_reason"].is_null());
    // Three keys are checked above and three are read below, so the size shows that there are no
    // others.
    EXPECT_EQ(item.size(), 6u);
    items.push_back({item["version"], item["platform"], item["raw_state"]});
  }
  // The order counts as well: in MacOsWithNewerTvOs the newer 3.2 must come before 3.1, although
  // the input has them the other way round.
  EXPECT_EQ(items, c.items);
  EXPECT_EQ(walk.platform, c.platform);
  // In PendingIosAboveTwoLive this is 1.9: 2.0 is newer but still waiting for review, and 1.8 is
  // an older live version, which also gets no item.
  EXPECT_EQ(walk.current_version, c.current);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, VersionWalkTable,
    ::testing::Values(
        WalkCase{"PendingIosAboveTwoLive",
                 Json::array({version("IOS", "1.8", "READY_FOR_SALE", "2024-01-01T00:00:00Z"),
                              version("IOS", "2.0", "WAITING_FOR_REVIEW", "2024-03-01T00:00:00Z"),
                              version("IOS", "1.9", "READY_FOR_SALE", "2024-02-01T00:00:00Z")}),
                 {{"2.0", "ios", "WAITING_FOR_REVIEW"}, {"1.9", "ios", "READY_FOR_SALE"}},
                 "ios",
                 "1.9"},
        WalkCase{"MacOsWithNewerTvOs",
                 Json::array({version("MAC_OS", "3.1", "READY_FOR_DISTRIBUTION", "2024-01-01"),
                              version("TV_OS", "3.2", "READY_FOR_SALE", "2024-02-01")}),
                 {{"3.2", "tvos", "READY_FOR_SALE"}, {"3.1", "macos", "READY_FOR_DISTRIBUTION"}},
                 "tvos",
                 "3.2"},
        WalkCase{"LiveIosWinsOverNewerLiveMacOs",
                 Json::array({version("MAC_OS", "5.0", "READY_FOR_SALE", "2024-05-01"),
                              version("IOS", "4.0", "READY_FOR_SALE", "2024-04-01")}),
                 {{"5.0", "macos", "READY_FOR_SALE"}, {"4.0", "ios", "READY_FOR_SALE"}},
                 "ios",
                 "4.0"},
        WalkCase{"MissingCreatedDateIsOldest",
                 Json::array({version("IOS", "9.9", "READY_FOR_SALE", ""),
                              version("IOS", "1.0", "READY_FOR_SALE", "2020-01-01")}),
                 {{"1.0", "ios", "READY_FOR_SALE"}},
                 "ios",
                 "1.0"},
        WalkCase{"AppVersionStateOnly",
                 Json::array({version("IOS", "2.1", "READY_FOR_DISTRIBUTION", "2024-02-01",
                                      "appVersionState"),
                              version("IOS", "2.0", "READY_FOR_SALE", "2024-01-01")}),
                 {{"2.1", "ios", "READY_FOR_DISTRIBUTION"}},
                 "ios",
                 "2.1"},
        WalkCase{"TiesKeepAnswerOrderAndMissingPlatformIsIos",
                 Json::array({version("", "1.1", "PREPARE_FOR_SUBMISSION", "2024-01-01"),
                              version("IOS", "1.0", "PROCESSING", "2024-01-01")}),
                 {{"1.1", "ios", "PREPARE_FOR_SUBMISSION"}},
                 "ios",
                 std::nullopt},
        WalkCase{"OnlyUnknownPlatformNotLive",
                 Json::array({version("WATCH_OS", "1.0", "", "2024-01-01")}),
                 {{"1.0", "watch_os", ""}},
                 "watch_os",
                 std::nullopt},
        WalkCase{"NoVersions", Json::array(), {}, "ios", std::nullopt},
        WalkCase{"AnswerWithoutArray", Json::object(), {}, "ios", std::nullopt}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(NormalizePlatform, KnownNamesAndUnicodeLowerCase) {
  EXPECT_EQ(normalize_platform("IOS"), "ios");
  EXPECT_EQ(normalize_platform("TV_OS"), "tvos");
  EXPECT_EQ(normalize_platform("MAC_OS"), "macos");
  EXPECT_EQ(normalize_platform("VISION_OS"), "visionos");
  // An unknown name is just lower-cased and keeps its underscore, unlike the known names above.
  EXPECT_EQ(normalize_platform("WATCH_OS"), "watch_os");
  EXPECT_EQ(normalize_platform("\xc3\x96S"), "\xc3\xb6s");  // "ÖS" → "ös"
  // A name already normalized must pass through unchanged.
  EXPECT_EQ(normalize_platform("ios"), "ios");
}

TEST(LiveState, OnlyTheTwoReadyStates) {
  EXPECT_TRUE(is_live_state("READY_FOR_SALE"));
  EXPECT_TRUE(is_live_state("READY_FOR_DISTRIBUTION"));
  // The comparison is exact, so a state in lower case does not count as live.
  EXPECT_FALSE(is_live_state("ready_for_sale"));
  EXPECT_FALSE(is_live_state("PENDING_DEVELOPER_RELEASE"));
  EXPECT_FALSE(is_live_state(""));
}

}  // namespace
}  // namespace tallyhaven
