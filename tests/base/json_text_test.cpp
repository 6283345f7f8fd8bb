/*
 * Checks the JSON helpers on the text they write and on input of the wrong form. Bad UTF-8 is
 * replaced, text that does not parse reads as null, and looking up a string member that is missing
 * or of another type gives a null pointer.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace tallyhaven {
namespace {

TEST(JsonText, PrettyFormSortsKeysAndHasNoFinalLineFeed) {
  Json value = {{"zeta", Json::array()}, {"alpha", Json::object()}, {"list", {1, "é/\""}}};
  EXPECT_EQ(pretty_json(value),
            "{\n  \"alpha\": {},\n  \"list\": [\n    1,\n    \"é/\\\"\"\n  ],\n  \"zeta\": []\n}");
  EXPECT_EQ(compact_json(value), R"({"alpha":{},"list":[1,"é/\""],"zeta":[]})");
}

TEST(JsonText, InvalidUtf8InStringsIsReplacedNotThrown) {
  Json value = std::string("a\xff");
  EXPECT_EQ(compact_json(value), "\"a\ufffd\"");
}

TEST(JsonText, LenientReadingTreatsBadInputAsNull) {
  EXPECT_TRUE(parse_json_or_null("").is_null());
  EXPECT_TRUE(parse_json_or_null("<html>").is_null());
  // A valid value followed by more text is refused as a whole, while white space around it is
  // accepted.
  EXPECT_TRUE(parse_json_or_null("{} x").is_null());
  EXPECT_EQ(parse_json_or_null(" {\"a\":1} \n")["a"], 1);
}

TEST(JsonText, MembersOfAnotherTypeCountAsAbsent) {
  Json value = parse_json_or_null(R"({"status":"stored","rows":"7"})");
  ASSERT_NE(json_string_member(value, "status"), nullptr);
  EXPECT_EQ(*json_string_member(value, "status"), "stored");
  EXPECT_NE(json_member(value, "rows"), nullptr);
  EXPECT_EQ(json_string_member(value, "missing"), nullptr);
  EXPECT_EQ(json_string_member(Json::array(), "status"), nullptr);
}

}  // namespace
}  // namespace tallyhaven
