#pragma once
// From the latest App Store versions of one app to its release items, its
// platform and its current version.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace tallyhaven {

// "IOS" → "ios", "TV_OS" → "tvos", "MAC_OS" → "macos", "VISION_OS" →
// "visionos"; any other text in Unicode lower case.
std::string normalize_platform(std::string_view platform);

// A version is live when its state is "READY_FOR_SALE" or
// "READY_FOR_DISTRIBUTION".
bool is_live_state(std::string_view state);

struct VersionWalk {
  std::vector<Json> release_items;  // newest first
  std::string platform = "ios";     // the app's platform as sent
  std::optional<std::string> current_version;
};

// `versions` are the version resources of one answer (anything but an array
// counts as none). They are taken newest first by `createdDate` (those
// without one last, ties in answer order); each platform gives its newest
// version and, when that is another one, its newest live version. The
// current version is the newest live iOS version, else the newest live
// version of any platform. Every item carries `state_at`.
VersionWalk walk_versions(const std::string& app_id, const Json& versions,
                          const std::string& state_at);

}  // namespace tallyhaven
