/*
 * Reduces the version resources of one app to the few worth reporting. The JSON is first read into
 * plain records sorted newest first, and one pass over them then picks the release items and the
 * current version. Because of that order, the first record met for a platform is its newest, so
 * the pass needs only to remember which platforms it has met, and which of them with a live
 * version.
 */
#include "apple/version_walk.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace tallyhaven {

namespace {

struct Version {
  std::string platform;
  std::string version;
  std::string state;
  // Borrowed from the JSON resource, which must outlive this record; null when there is no
  // creation date.
  const std::string* created = nullptr;
};

Version read_version(const Json& resource) {
  const Json& attributes = json_object_member(resource, "attributes");
  Version v;
  v.platform = json_string_or(attributes, "platform", "IOS");
  v.version = json_string_or(attributes, "versionString", "");
  // appStoreState wins when both state attributes are present.
  const std::string* store_state = json_string_member(attributes, "appStoreState");
  v.state = store_state ? *store_state : json_string_or(attributes, "appVersionState", "");
  v.created = json_string_member(attributes, "createdDate");
  return v;
}

std::vector<Version> newest_first(const Json& versions) {
  std::vector<Version> list;
  if (versions.is_array()) {
    for (const Json& resource : versions) list.push_back(read_version(resource));
  }
  std::stable_sort(list.begin(), list.end(), [](const Version& a, const Version& b) {
    // A dated version goes before an undated one; two undated ones compare equal, so the stable
    // sort keeps their order.
    if (a.created == nullptr || b.created == nullptr) return a.created != nullptr && b.created == nullptr;
    return *a.created > *b.created;
  });
  return list;
}

Json release_item(const std::string& app_id, const Version& v, const std::string& state_at) {
  return Json{{"external_app_id", app_id},   {"version", v.version},
              {"platform", normalize_platform(v.platform)}, {"raw_state", v.state},
              {"state_at", state_at},        {"rejection_reason", nullptr}};
}

}  // namespace

std::string normalize_platform(std::string_view platform) {
  if (platform == "IOS") return "ios";
  if (platform == "TV_OS") return "tvos";
  if (platform == "MAC_OS") return "macos";
  if (platform == "VISION_OS") return "visionos";
  return to_lower_unicode(platform);
}

bool is_live_state(std::string_view state) {
  return state == "READY_FOR_SALE" || state == "READY_FOR_DISTRIBUTION";
}

VersionWalk walk_versions(const std::string& app_id, const Json& versions,
                          const std::string& state_at) {
  VersionWalk walk;
  std::vector<std::string> seen;  // in the order first seen
  std::set<std::string> seen_live;
  std::optional<Version> candidate;
  for (const Version& v : newest_first(versions)) {
    bool already_seen = std::find(seen.begin(), seen.end(), v.platform) != seen.end();
    // With 2.1 in review, then 2.0 and 1.9 live on one platform, 2.1 and 2.0 become items. Had 2.1
    // been live, it would be the only one.
    if (!is_live_state(v.state)) {
      if (already_seen) continue;
      seen.push_back(v.platform);
      walk.release_items.push_back(release_item(app_id, v, state_at));
      continue;
    }
    if (seen_live.contains(v.platform)) continue;
    if (!already_seen) seen.push_back(v.platform);
    seen_live.insert(v.platform);
    walk.release_items.push_back(release_item(app_id, v, state_at));
    // The first live version holds the place until a live iOS one replaces it: macOS 3.0 followed
    // by iOS 2.0 gives 2.0.
    if (!candidate || (candidate->platform != "IOS" && v.platform == "IOS")) candidate = v;
  }
  // The seen list holds platform names as received, hence "IOS" here and not "ios".
  bool has_ios = std::find(seen.begin(), seen.end(), "IOS") != seen.end();
  walk.platform = (has_ios || seen.empty()) ? "ios" : normalize_platform(seen.front());
  if (candidate) walk.current_version = candidate->version;
  return walk;
}

}  // namespace tallyhaven
