#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json_text.h"
#include "google/play_apps.h"

namespace tallyhaven {
namespace {

Json listings(const char* array) { return Json::parse(std::string(R"({"listings":)") + array + "}"); }

TEST(ListingTitle, PrefersTheDefaultLanguageElseTheFirstListing) {
  Json both = listings(R"([{"language":"de-DE","title":"Zähler"},{"language":"en-US","title":"Counter"}])");
  EXPECT_EQ(listing_title(both, "en-US"), "Counter");
  EXPECT_EQ(listing_title(both, "de-DE"), "Zähler");
  EXPECT_EQ(listing_title(both, "en-us"), "Zähler");  // exact, case-sensitive
  EXPECT_EQ(listing_title(listings(R"([{"language":"fr-FR","title":"Compteur"}])"), "en-US"),
            "Compteur");
}

TEST(ListingTitle, TrimsTheTitleAndTreatsBlankOrMissingAsNone) {
  EXPECT_EQ(listing_title(listings(R"([{"language":"en-US","title":"  Counter\n"}])"), "en-US"),
            "Counter");
  EXPECT_EQ(listing_title(listings(R"([{"language":"en-US","title":"   "}])"), "en-US"), std::nullopt);
  EXPECT_EQ(listing_title(listings(R"([{"language":"en-US","title":7}])"), "en-US"), std::nullopt);
  // the chosen listing decides even when another one has a title
  EXPECT_EQ(listing_title(listings(R"([{"language":"en-US"},{"language":"de-DE","title":"X"}])"),
                          "en-US"),
            std::nullopt);
  EXPECT_EQ(listing_title(listings("[]"), "en-US"), std::nullopt);
  EXPECT_EQ(listing_title(listings(R"({"language":"en-US"})"), "en-US"), std::nullopt);
  EXPECT_EQ(listing_title(nullptr, "en-US"), std::nullopt);
}

std::optional<std::string> version_of(const char* tracks) {
  return production_version(Json::parse(std::string(R"({"tracks":)") + tracks + "}"));
}

TEST(ProductionVersion, TakesTheFirstCompletedProductionRelease) {
  EXPECT_EQ(version_of(R"j([{"track":"beta","releases":[{"status":"completed","name":"9.9"}]},
      {"track":"production","releases":[{"status":"inProgress","name":"3.2.0 (320)"},
                                        {"status":"completed","name":"3.1.0 (310)"}]}])j"),
            "3.1.0");
}

TEST(ProductionVersion, NoVersionWhenTheFirstCompletedReleaseHasNoNumber) {
  EXPECT_EQ(version_of(R"([{"track":"production","releases":[{"status":"completed","name":"Spring update"},
                                                              {"status":"completed","name":"2.0"}]}])"),
            std::nullopt);
  EXPECT_EQ(version_of(R"([{"track":"production","releases":[{"status":"completed"},
                                                              {"status":"completed","name":"2.0"}]}])"),
            std::nullopt);
}

TEST(ProductionVersion, NoVersionWithoutAProductionTrackOrCompletedRelease) {
  EXPECT_EQ(version_of(R"([{"track":"beta","releases":[{"status":"completed","name":"1.0"}]},
                           {"track":"internal","releases":[{"status":"completed","name":"1.1"}]}])"),
            std::nullopt);
  EXPECT_EQ(version_of(R"([{"track":"Production","releases":[{"status":"completed","name":"1.0"}]}])"),
            std::nullopt);
  EXPECT_EQ(version_of(R"([{"track":"production","releases":[{"status":"halted","name":"1.0"}]}])"),
            std::nullopt);
  EXPECT_EQ(version_of(R"([{"track":"production"}])"), std::nullopt);
  EXPECT_EQ(production_version(nullptr), std::nullopt);
}

TEST(PlayAppsBatch, OneElementPerAppInPackageOrderWithNulls) {
  Json batch = play_apps_batch({PlayApp{"com.zeta", "Zeta", "1.0"},
                                PlayApp{"com.alpha", std::nullopt, std::nullopt}});
  EXPECT_EQ(pretty_json(batch), R"({
  "apps": [
    {
      "bundle_id": "com.alpha",
      "current_version": null,
      "external_id": "com.alpha",
      "name": null,
      "platform": "android",
      "sku": "com.alpha"
    },
    {
      "bundle_id": "com.zeta",
      "current_version": "1.0",
      "external_id": "com.zeta",
      "name": "Zeta",
      "platform": "android",
      "sku": "com.zeta"
    }
  ]
})");
}

}  // namespace
}  // namespace tallyhaven
