#include <gtest/gtest.h>

#include "apple/review_items.h"

namespace tallyhaven {
namespace {

Json page_with(Json review, Json included) {
  return Json{{"data", Json::array({review})}, {"included", included}};
}

Json full_review() {
  return Json::parse(R"({
    "id": "r1", "type": "customerReviews",
    "attributes": {"rating": 5, "title": "Great", "body": "Works well",
                   "reviewerNickname": "kim", "territory": "DEU",
                   "createdDate": "2025-02-27T10:00:00-08:00"},
    "relationships": {"response": {"data": {"id": "resp1", "type": "customerReviewResponses"}}}
  })");
}

Json response(const char* id, Json attributes) {
  return Json{{"id", id}, {"type", "customerReviewResponses"}, {"attributes", attributes}};
}

TEST(ReviewItem, CarriesEveryFieldAndTheReply) {
  Json included = Json::array(
      {response("resp0", {{"responseBody", "wrong one"}}),
       Json{{"id", "resp1"}, {"type", "apps"}, {"attributes", {{"responseBody", "not a response"}}}},
       response("resp1", {{"responseBody", "Thanks!"}, {"lastModifiedDate", "2025-02-28T08:00:00Z"}})});
  Json page = page_with(full_review(), included);
  Json item = review_item("app9", page["data"][0], page_responses(page));
  EXPECT_EQ(item, Json::parse(R"({
    "app_version": null, "author": "kim", "body": "Works well",
    "created_at": "2025-02-27T10:00:00-08:00", "external_app_id": "app9", "external_id": "r1",
    "rating": 5, "reply": {"at": "2025-02-28T08:00:00Z", "body": "Thanks!"},
    "territory": "DEU", "title": "Great"})"));
}

TEST(ReviewItem, MissingMembersBecomeNullOrEmpty) {
  Json item = review_item("app9", Json{{"attributes", "not an object"}}, {});
  EXPECT_EQ(item, Json::parse(R"({
    "app_version": null, "author": null, "body": null, "created_at": null,
    "external_app_id": "app9", "external_id": "", "rating": null, "reply": null,
    "territory": null, "title": null})"));
}

TEST(ReviewItem, RatingMustBeANonNegativeInteger) {
  for (const char* rating : {"4.5", "-1", "\"5\"", "true", "null"}) {
    Json review = full_review();
    review["attributes"]["rating"] = Json::parse(rating);
    EXPECT_TRUE(review_item("a", review, {})["rating"].is_null()) << rating;
  }
  Json review = full_review();
  review["attributes"]["rating"] = 0;
  EXPECT_EQ(review_item("a", review, {})["rating"], 0);
}

TEST(ReviewItem, ReplyNeedsAResponseWithABody) {
  struct Case {
    const char* what;
    Json included;
    Json reply;
  };
  std::vector<Case> cases = {
      {"no body", Json::array({response("resp1", {{"lastModifiedDate", "2025-01-01"}})}), nullptr},
      {"body not text", Json::array({response("resp1", {{"responseBody", 7}})}), nullptr},
      {"no date", Json::array({response("resp1", {{"responseBody", "Hi"}})}),
       Json{{"body", "Hi"}, {"at", nullptr}}},
      {"response missing", Json::array(), nullptr},
      {"included not array", Json::object(), nullptr},
  };
  for (const Case& c : cases) {
    Json page = page_with(full_review(), c.included);
    EXPECT_EQ(review_item("a", page["data"][0], page_responses(page))["reply"], c.reply) << c.what;
  }
}

std::vector<std::string> ids(const char* prefix, int from, int to) {
  std::vector<std::string> list;
  for (int i = from; i < to; ++i) list.push_back(prefix + std::to_string(i));
  return list;
}

TEST(MergeReviewIds, NewFirstThenOldEachOnceAtItsFirstPlace) {
  EXPECT_EQ(merge_review_ids({"c", "b", "c"}, {"b", "a", "a", "z"}),
            (std::vector<std::string>{"c", "b", "a", "z"}));
  EXPECT_EQ(merge_review_ids({}, {"a"}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(merge_review_ids({"a"}, {}), (std::vector<std::string>{"a"}));
}

TEST(MergeReviewIds, SecondRunOfTheDesignExampleKeepsSixty) {
  // First run recorded reviews 10..59 (newest first); ten new ones arrived:
  // the next run reads the page 0..49.
  std::vector<std::string> merged = merge_review_ids(ids("r", 0, 50), ids("r", 10, 60));
  EXPECT_EQ(merged, ids("r", 0, 60));
}

TEST(MergeReviewIds, CutAfterFiveHundred) {
  std::vector<std::string> merged = merge_review_ids(ids("new", 0, 300), ids("old", 0, 400));
  ASSERT_EQ(merged.size(), 500u);
  EXPECT_EQ(merged[299], "new299");
  EXPECT_EQ(merged[300], "old0");
  EXPECT_EQ(merged.back(), "old199");
  // Duplicates do not take places before the cut.
  std::vector<std::string> twice = ids("x", 0, 300);
  std::vector<std::string> again = twice;
  twice.insert(twice.end(), again.begin(), again.end());
  EXPECT_EQ(merge_review_ids(twice, ids("y", 0, 300)).back(), "y199");
  EXPECT_EQ(merge_review_ids(ids("n", 0, 700), {}).size(), 500u);
}

}  // namespace
}  // namespace tallyhaven
