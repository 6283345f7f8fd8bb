/*
 * Turns review pages of App Store Connect into the items of the reviews batch, and keeps the list
 * of remembered review ids. For each page, page_responses first indexes the included replies;
 * review_item then joins each review with its reply through that index. The functions work on
 * their arguments alone and send nothing.
 */
#include "apple/review_items.h"

#include <set>
#include <string_view>

namespace tallyhaven {

namespace {

// Only whole numbers from 0 up pass, whether stored as signed or unsigned; 4 stays 4, while 4.5,
// -1 and the text "4" become null.
Json rating_of(const Json& attributes) {
  const Json* rating = json_member(attributes, "rating");
  if (rating == nullptr) return nullptr;
  if (rating->is_number_unsigned()) return *rating;
  if (rating->is_number_integer() && rating->get<std::int64_t>() >= 0) return *rating;
  return nullptr;
}

Json reply_of(const Json& review, const std::map<std::string, const Json*>& responses) {
  const Json& data = json_object_member(json_object_member(json_object_member(review, "relationships"), "response"),
                                   "data");
  // The review holds just the id of its reply; the text is in the page's included resources.
  // Without the id, the resource or a responseBody the reply is null, while a missing date leaves
  // only "at" null.
  const std::string* response_id = json_string_member(data, "id");
  if (response_id == nullptr) return nullptr;
  auto found = responses.find(*response_id);
  if (found == responses.end()) return nullptr;
  const Json& attributes = json_object_member(*found->second, "attributes");
  const std::string* body = json_string_member(attributes, "responseBody");
  if (body == nullptr) return nullptr;
  return Json{{"body", *body}, {"at", json_string_or_null(attributes, "lastModifiedDate")}};
}

}  // namespace

// The pointers lead into `page`, so it must stay alive and unchanged as long as the map is used.
std::map<std::string, const Json*> page_responses(const Json& page) {
  std::map<std::string, const Json*> responses;
  const Json* included = json_member(page, "included");
  if (included == nullptr || !included->is_array()) return responses;
  for (const Json& resource : *included) {
    const std::string* type = json_string_member(resource, "type");
    const std::string* id = json_string_member(resource, "id");
    if (type == nullptr || *type != "customerReviewResponses" || id == nullptr) continue;
    responses.emplace(*id, &resource);  // the first of duplicate ids wins
  }
  return responses;
}

std::string review_id(const Json& review) {
  const std::string* id = json_string_member(review, "id");
  return id ? *id : std::string();
}

Json review_item(const std::string& app_id, const Json& review,
                 const std::map<std::string, const Json*>& responses) {
  const Json& attributes = json_object_member(review, "attributes");
  return Json{{"external_id", review_id(review)},
              {"external_app_id", app_id},
              {"rating", rating_of(attributes)},
              {"title", json_string_or_null(attributes, "title")},
              {"body", json_string_or_null(attributes, "body")},
              {"author", json_string_or_null(attributes, "reviewerNickname")},
              {"territory", json_string_or_null(attributes, "territory")},
              {"created_at", json_string_or_null(attributes, "createdDate")},
              {"app_version", nullptr},
              {"reply", reply_of(review, responses)}};
}

std::vector<std::string> merge_review_ids(const std::vector<std::string>& collected,
                                          const std::vector<std::string>& old) {
  std::vector<std::string> merged;
  std::set<std::string> placed;
  // The collected ids go first, so the cap cuts off the older ones. With a cap of 3, collected [c,
  // b] and old [b, a, z] give [c, b, a].
  for (const std::vector<std::string>* list : {&collected, &old}) {
    for (const std::string& id : *list) {
      // Checked before each insertion, so the list never grows past the cap.
      if (merged.size() == kKeptReviewIds) return merged;
      if (placed.insert(id).second) merged.push_back(id);
    }
  }
  return merged;
}

}  // namespace tallyhaven
