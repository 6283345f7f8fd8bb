/*
 * Turns the errors of a sync into one size-limited JSON batch and sends it through send_batch, so
 * it succeeds or fails like other batches.
 */
#include "sink/heartbeat.h"

#include <algorithm>

#include "base/text.h"
#include "base/version.h"

namespace tallyhaven {

namespace {
constexpr std::size_t kMostErrors = 50;
constexpr std::size_t kMostMessageChars = 500;
}  // namespace

Json heartbeat_body(const SyncErrors& errors) {
  Json list = Json::array();
  std::size_t count = std::min(errors.size(), kMostErrors);
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({{"message", first_chars(errors[i].message, kMostMessageChars)},
                    {"scope", errors[i].scope}});
  }
  // `ok` and the list agree on emptiness: 60 errors give 50 entries and `ok` false.
  return {{"collector_version", program_version()}, {"errors", std::move(list)},
          {"ok", errors.empty()}};
}

IngestResult send_heartbeat(IngestClient& client, const SyncErrors& errors) {
  return send_batch(client, "heartbeat", heartbeat_body(errors));
}

}  // namespace tallyhaven
