#pragma once
// Customer reviews as the ingest service takes them, and the memory of
// which review ids were already sent for one app.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace tallyhaven {

// The most review ids remembered per app.
inline constexpr std::size_t kKeptReviewIds = 500;

// The developer's responses on one reviews page: the `included` resources
// of type "customerReviewResponses", by id. They point into `page`.
std::map<std::string, const Json*> page_responses(const Json& page);

// The review's `id`, or "" when absent.
std::string review_id(const Json& review);

// One review item; `reply` comes from the response its relationship names,
// when that response has a `responseBody` text.
Json review_item(const std::string& app_id, const Json& review,
                 const std::map<std::string, const Json*>& responses);

// `collected` followed by `old`, each id only at its first place, cut after
// the first kKeptReviewIds.
std::vector<std::string> merge_review_ids(const std::vector<std::string>& collected,
                                          const std::vector<std::string>& old);

}  // namespace tallyhaven
