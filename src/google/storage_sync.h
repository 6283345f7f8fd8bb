#pragma once
// The Play Console report bucket: listing it and downloading its objects.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "google/client.h"

namespace tallyhaven {

inline constexpr std::size_t kListingPageLimit = 20 * 1024 * 1024;
inline constexpr std::size_t kObjectLimit = 200 * 1024 * 1024;

struct BucketObject {
  std::string name;      // full object name, prefix included
  std::string md5_hash;  // as listed; empty when the listing has none
  bool operator==(const BucketObject&) const = default;
};


// Every object under `prefix`, following nextPageToken, in page order. Each
// page is read up to 20 MiB. Errors: the sign-in or transport text
// unchanged, "list {prefix}: {detail}" for a status other than 200, "list
// {prefix}: bad JSON: {error}", "list {prefix}: the listing repeats its
// nextPageToken" when a page names a token seen before; a failing page
// discards earlier pages.
std::expected<std::vector<BucketObject>, std::string> list_objects(GoogleClient& client,
                                                                   const std::string& prefix);

// The object's bytes, read up to 200 MiB. Errors: the sign-in or transport
// text unchanged, or "download {object}: {detail}" for a status other than 200.
std::expected<std::string, std::string> download_object(GoogleClient& client,
                                                        const std::string& object);
// The first try of download_object(client, object), sent ahead of its turn
// (see authorized_get_ahead).
void download_object_ahead(GoogleClient& client, const std::string& object);

// The user-facing detail for a Cloud Storage answer other than 200: hints
// for 403 and 404, then the service's error.message (first 200 characters).
std::string storage_error_detail(const GoogleClient& client, const HttpAnswer& answer);

// The text after the last "/" of an object name (the whole name without one).
std::string last_segment(const std::string& object);

}  // namespace tallyhaven
