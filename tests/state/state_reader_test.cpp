// The state file reader builds the maps straight from the reader's events.
// It must accept and refuse exactly what reading the whole document and
// then checking it accepts and refuses, with the same words.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json_text.h"
#include "state/state.h"
#include "state/strict_json.h"
#include "support/corpora.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;

// The reference: the whole document read with the strict reader, then its
// three members checked in their fixed order, each map's entries in key
// order.
std::expected<State, std::string> read_as_document(std::string_view bytes) {
  auto root = parse_strict_json(bytes);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("the top level is not an object");
  State state;
  for (const char* member : {"apple_sales", "apple_reviews", "pushed_files"}) {
    auto it = root->find(member);
    if (it == root->end()) continue;
    if (!it->is_object()) return std::unexpected(std::string(member) + " is not an object");
    const bool lists = std::string(member) == "apple_reviews";
    for (const auto& [key, value] : it->items()) {
      bool fits = lists ? value.is_array() : value.is_string();
      if (lists && fits) {
        for (const Json& id : value) fits = fits && id.is_string();
      }
      if (!fits) {
        return std::unexpected(std::string(member) + " member " + json_quoted(key) +
                               (lists ? " is not a list of strings" : " is not a string"));
      }
      if (lists) {
        state.apple_reviews[key] = value.get<std::vector<std::string>>();
      } else {
        (std::string(member) == "apple_sales" ? state.apple_sales : state.pushed_files)[key] = value.get<std::string>();
      }
    }
  }
  return state;
}

void expect_same_as_document(std::string_view bytes, const std::string& label) {
  const auto read = parse_state_text(bytes);
  const auto reference = read_as_document(bytes);
  ASSERT_EQ(read.has_value(), reference.has_value())
      << label << ": " << (read ? reference.error() : read.error());
  if (read) {
    EXPECT_EQ(*read, *reference) << label;
  } else {
    EXPECT_EQ(read.error(), reference.error()) << label;
  }
}

TEST(StateReader, SaysWhatTheDocumentReaderSaysOnTrickyTexts) {
  const std::string hex(64, 'c');
  const char* cases[] = {
      // A repeat anywhere comes before every type error, and the first repeat is named.
      R"({"apple_sales":{"d":5},"x":{"a":1,"a":2}})",
      R"({"x":[{"k":1,"k":2}],"apple_sales":{"d":"a","d":"b"}})",
      R"({"apple_sales":{"d":"a","d":"b"},"x":{"k":1,"k":2}})",
      R"({"apple_sales":{"d":5,"d":"b"}})",
      R"({"apple_reviews":{"1":["a"],"1":[]}})",
      R"({"apple_reviews":{"1":7,"1":[]}})",
      R"({"apple_sales":{},"pushed_files":{},"apple_sales":3})",
      R"([{"a":1,"a":1}])",
      R"({"pushed_files":{"a":"x"},"apple_sales":{"a":"x"},"o":{"a":"x"}})",
      // A syntax error after a repeat wins over it.
      R"({"a":1,"a":2,})",
      // The members in their fixed order, not the text's.
      R"({"pushed_files":{"/a":1},"apple_reviews":{"1":"r"},"apple_sales":{"d":2}})",
      R"({"pushed_files":[],"apple_reviews":{"1":"r"}})",
      R"({"pushed_files":{"/a":1},"apple_reviews":{"1":["r"]}})",
      // Each member's first bad entry in key order, not the text's.
      R"({"pushed_files":{"/z":1,"/b":{},"/a":"ok","/c":[]}})",
      R"({"apple_reviews":{"9":["a",["b"]],"10":[{"x":1}],"2":[]}})",
      R"({"apple_reviews":{"1":["a",null],"0":["b"]}})",
      // Values of every type where a map, a string or a list is expected.
      R"({"apple_sales":null})", R"({"apple_sales":"x"})", R"({"apple_sales":1.5})", R"({"apple_reviews":true})",
      R"({"apple_reviews":[[]]})", R"({"apple_sales":{"d":[]}})", R"({"apple_sales":{"d":{"e":"f"}}})",
      R"({"pushed_files":{"/a":false}})", R"({"apple_reviews":{"1":{}}})", R"({"apple_reviews":{"1":[1e400]}})",
      "null", "7", "[1,2]", "\"s\"", "true",
      // Members nested deeper, or under another name, are not the maps.
      R"({"x":{"apple_sales":{"d":5}},"apple_sales":{"d":"ok"}})",
      R"({"apple_sales":{"apple_sales":"x","pushed_files":"y"}})",
      // Keys out of order, escapes, and the byte order mark.
      "{\"pushed_files\":{\"/b\":\"1\",\"/a\":\"2\",\"/a\\u0000b\":\"3\",\"\\u00e9\":\"4\"}}",
      "\xEF\xBB\xBF{\"apple_sales\":{\"2024-01-01\":\"no_data\"}}",
      "\xEF\xBB\xBF",
      "{\"pushed_files\":{\"/a\xff\":\"x\"}}",
      // Syntax errors of every kind, and what comes after the value.
      "", " ", "{", "{\"apple_sales\":{", "{} x", "{}{}", "{\"a\" 1}", "{\"a\":1,}", "[1,]", "{\"a\":01}",
      "{\"a\":\"\x01\"}", "{\"a\":\"\\x\"}", "{\"a\":tru}", "{\"a\":1e400}", "{\"a\":-}", "{'a':1}",
      "{\"a\":1}\n\n", "{\"a\":1} \t\r\n",
  };
  for (const char* text : cases) expect_same_as_document(text, text);
  // A NUL byte, and nesting deeper than the reader goes, after a syntax error.
  expect_same_as_document(std::string("{x\0}", 4), "NUL after a syntax error");
  expect_same_as_document(std::string("{\"a\":\"\0\"}", 9), "NUL in a string");
  expect_same_as_document("{x" + std::string(300, '['), "deep after a syntax error");
  expect_same_as_document("{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}", "deep");
  expect_same_as_document("{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}", "just deep enough");
  // A saved state with entries of every map.
  State state;
  state.apple_sales = {{"2024-01-01", hex}, {"2024-01-02", "no_data"}};
  state.apple_reviews = {{"1", {"r2", "r1"}}, {"2", {}}};
  state.pushed_files = {{"/r/a\nb\"c", hex}, {"gs://b/o", "md5=="}, {"/\xC3\xA9", hex}};
  expect_same_as_document(state_text(state), "a saved state");
  EXPECT_EQ(parse_state_text(state_text(state)).value(), state);
}

TEST(StateReader, SaysWhatTheDocumentReaderSaysOnTheJsonTestSuite) {
  const fs::path corpus = fs::path(TALLYHAVEN_CORPORA_DIR) / "json-test-suite" / "test_parsing";
  if (testing::corpus_absent(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    expect_same_as_document(bytes, name);
    // The same value as each map's one entry.
    for (const char* member : {"apple_sales", "apple_reviews", "pushed_files"}) {
      expect_same_as_document(std::string("{\"") + member + "\":{\"k\":" + bytes + "}}", name + " in " + member);
    }
    expect_same_as_document("{\"apple_reviews\":{\"k\":[\"a\"," + bytes + "]}}", name + " in a list");
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace tallyhaven
