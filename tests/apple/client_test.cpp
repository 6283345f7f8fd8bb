// Signed GETs, JSON documents, paging, error texts and report decompression
// of the App Store Connect client, over a scripted agent.

#include <gtest/gtest.h>

#include <set>

#include "apple/client.h"
#include "apple_fixture.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using namespace std::chrono_literals;
using testing::AppleFixture;
using testing::answer;
using testing::token_verifies;

TEST(SignedGet, SendsOneGetToBasePlusPathWithTokenAndAccept) {
  AppleFixture f;
  AppleClient client = f.client("https://asc.test/prefix");
  f.log->script.push_back(answer(404, "gone"));
  auto got = signed_get(client, "/v1/salesReports?filter[x]=1", "application/a-gzip");
  ASSERT_TRUE(got) << got.error();
  // An HTTP error status is still an answer: signed_get fails only when there is none, and judging
  // the status is left to its caller.
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, "gone");
  ASSERT_EQ(f.log->requests.size(), 1u);
  const auto& sent = f.log->requests[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.url, "https://asc.test/prefix/v1/salesReports?filter[x]=1");
  EXPECT_EQ(sent.header("Accept"), "application/a-gzip");
  // 200 MiB, that is 200 * 1024 * 1024 bytes.
  EXPECT_EQ(sent.body_limit, 209'715'200u);
  std::string auth = sent.header("Authorization");
  ASSERT_TRUE(auth.starts_with("Bearer ")) << auth;
  // The token starts after the seven characters of "Bearer ".
  EXPECT_TRUE(token_verifies(auth.substr(7), f.key));
}

TEST(SignedGet, EachRetriedAttemptCarriesAFreshValidToken) {
  AppleFixture f;
  AppleClient client = f.client();
  f.log->script.push_back(answer(503, ""));
  f.log->script.push_back(answer(429, ""));
  f.log->script.push_back(answer(200, "{}"));
  auto got = signed_get(client, "/v1/apps", "application/json");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  ASSERT_EQ(f.log->requests.size(), 3u);
  std::set<std::string> tokens;
  for (const auto& sent : f.log->requests) {
    std::string token = sent.header("Authorization").substr(7);
    EXPECT_TRUE(token_verifies(token, f.key));
    tokens.insert(token);
  }
  // The fixture's clock moves on a second at each reading, so three different tokens show that
  // each try was signed anew rather than sent with the first token.
  EXPECT_EQ(tokens.size(), 3u);
  // The pause doubles from a base of 3 s: 3000 << 0, then 3000 << 1. No pause follows the third
  // try.
  EXPECT_EQ(*f.test.backoffs, (std::vector<std::chrono::milliseconds>{3000ms, 6000ms}));
}

TEST(SignedGet, TransportFailureNamesThePathWithoutItsQuery) {
  AppleFixture f;
  AppleClient client = f.client();
  // One failure for each of the three tries; the error comes back after the last.
  for (int i = 0; i < 3; ++i) f.log->script.push_back(testing::send_failure("refused"));
  auto got = signed_get(client, "/v1/apps?secret=1", "application/json");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("GET /v1/apps: network: ")) << got.error();
  EXPECT_EQ(f.log->requests.size(), 3u);
}

TEST(SignedGet, NeverSendsOutsideTheBaseHost) {
  AppleFixture f;
  AppleClient client = f.client("https://asc.test");
  for (const char* path : {"@other.example/v1/apps", ".other.example/v1/apps",
                           ":8443/v1/apps", "x@other.example/v1", "https://other.example/v1"}) {
    auto got = signed_get(client, path, "application/json");
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().starts_with("GET " + std::string(path) + ": network: "))
        << got.error();
  }
  // The refusal comes before the agent is called, so no token leaves the program.
  EXPECT_TRUE(f.log->requests.empty());
}

TEST(GetJson, ParsesA2xxBodyAndWordsErrorsWithTheRightPath) {
  AppleFixture f;
  AppleClient client = f.client();
  f.log->script.push_back(answer(200, R"({"data":[1]})"));
  f.log->script.push_back(answer(200, "<html>"));
  f.log->script.push_back(
      answer(404, R"({"errors":[{"code":"NOT_FOUND","title":"t","detail":"no such app"}]})"));
  auto ok = get_json(client, "/v1/apps?limit=200");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(R"({"data":[1]})"));
  auto bad = get_json(client, "/v1/apps?limit=200");
  ASSERT_FALSE(bad);
  // A parse error names the path with its query, whereas the HTTP error below names it without.
  EXPECT_TRUE(bad.error().starts_with("GET /v1/apps?limit=200: bad JSON: ")) << bad.error();
  auto missing = get_json(client, "/v1/apps/1?include=x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "GET /v1/apps/1: HTTP 404 NOT_FOUND no such app");
}

// `extra` supplies the members besides `data`, which is overwritten in any case. Without `next`
// the page has no links and so ends the listing.
Json page(Json data, std::optional<std::string> next, Json extra = Json::object()) {
  Json p = extra;
  p["data"] = std::move(data);
  if (next) p["links"] = {{"self", "s"}, {"next", *next}};
  return p;
}

TEST(AllPages, MergesDataAndIncludedAndKeepsTheFirstPagesOtherMembers) {
  AppleFixture f;
  AppleClient client = f.client("https://asc.test");
  f.log->script.push_back(answer(
      200, page({1}, "https://asc.test/v1/apps?cursor=2", {{"meta", {{"total", 9}}}}).dump()));
  // This link uses the default API base and not the client's. The third request must still go to
  // asc.test, as the last check shows.
  Json second = page({2, 3}, "https://api.appstoreconnect.apple.com/v1/apps?cursor=3");
  second["included"] = {"a"};
  f.log->script.push_back(answer(200, second.dump()));
  // Data that is not an array adds nothing and does not fail the listing.
  Json third = page("not an array", std::nullopt);
  third["included"] = {"b"};
  third["meta"] = "third";
  f.log->script.push_back(answer(200, third.dump()));

  auto all = get_all_pages(client, "/v1/apps?limit=200");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["data"], Json::parse("[1,2,3]"));
  EXPECT_EQ((*all)["included"], Json::parse(R"(["a","b"])"));
  EXPECT_EQ((*all)["meta"], Json::parse(R"({"total":9})"));
  // The merged document keeps the first page's links, so its `next` is still there although it has
  // been followed.
  EXPECT_EQ((*all)["links"]["next"], "https://asc.test/v1/apps?cursor=2");
  ASSERT_EQ(f.log->requests.size(), 3u);
  EXPECT_EQ(f.log->requests[1].url, "https://asc.test/v1/apps?cursor=2");
  EXPECT_EQ(f.log->requests[2].url, "https://asc.test/v1/apps?cursor=3");
}

TEST(AllPages, StopsAfterTheHundredthPageWithoutAnError) {
  AppleFixture f;
  AppleClient client = f.client();
  int served = 0;
  // Every page links to another, so only the limit of 100 pages can end the loop. Each page holds
  // its own number, which makes the entry at index 99 equal to 100.
  f.log->fallback = [&](const testing::SeenRequest&) -> SendOutcome {
    ++served;
    return answer(200, page({served}, "https://asc.test/v1/apps?page=" +
                                          std::to_string(served + 1)).dump());
  };
  auto all = get_all_pages(client, "/v1/apps");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(served, 100);
  ASSERT_EQ((*all)["data"].size(), 100u);
  EXPECT_EQ((*all)["data"][99], 100);
}

TEST(AllPages, AFailingLaterPageFailsTheWholeListing) {
  AppleFixture f;
  AppleClient client = f.client();
  f.log->script.push_back(answer(200, page({1}, "https://asc.test/v1/apps?c=2").dump()));
  // A 400 is not retried, so one scripted answer is enough. The first page's data is given up with
  // it.
  f.log->script.push_back(answer(400, R"({"errors":[]})"));
  auto all = get_all_pages(client, "/v1/apps");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), R"(GET /v1/apps: HTTP 400 {"errors":[]})");
}

TEST(AllPages, AForeignNextLinkFailsWithoutReachingAnotherHost) {
  AppleFixture f;
  AppleClient client = f.client("https://asc.test");
  f.log->script.push_back(answer(200, page({1}, "@other.example/v1/apps").dump()));
  // The link starts with neither known base, so it is used as a path unchanged and meets the same
  // host check as in NeverSendsOutsideTheBaseHost.
  auto all = get_all_pages(client, "/v1/apps");
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().starts_with("GET @other.example/v1/apps: network: ")) << all.error();
  ASSERT_EQ(f.log->requests.size(), 1u);
}

TEST(NextLinkPath, StripsTheClientBaseOrTheDefaultBaseElseKeepsTheLink) {
  AppleFixture f;
  AppleClient client = f.client("https://asc.test/prefix");
  struct Case {
    std::string link, path;
  } cases[] = {
      {"https://asc.test/prefix/v1/apps?cursor=x", "/v1/apps?cursor=x"},
      {"https://api.appstoreconnect.apple.com/v1/apps?c=1", "/v1/apps?c=1"},
      {"https://asc.test/v1/apps", "https://asc.test/v1/apps"},
      {"HTTPS://ASC.TEST/prefix/v1", "HTTPS://ASC.TEST/prefix/v1"},
      {"/v1/apps", "/v1/apps"},
      {"", ""},
  };
  // The base is compared as plain text: a link without /prefix or with capitals in the host does
  // not match and is kept whole.
  for (const Case& c : cases) EXPECT_EQ(next_link_path(client, c.link), c.path) << c.link;
}

TEST(ApiErrorText, WordsTheFirstErrorOrTheCutBody) {
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\u00e9";
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\u00e9";
  // The title stands in when the detail is missing or not a string. A missing code still leaves
  // its space, hence the double one in "HTTP 404  Gone". An empty error list falls back to the
  // body, and an invalid byte becomes U+FFFD.
  struct Case {
    long status;
    std::string body, text;
  } cases[] = {
      {401, R"({"errors":[{"code":"NOT_AUTHORIZED","title":"T","detail":"D"},{"code":"X"}]})",
       "HTTP 401 NOT_AUTHORIZED D"},
      {403, R"({"errors":[{"code":"FORBIDDEN","title":"No access"}]})",
       "HTTP 403 FORBIDDEN No access"},
      {404, R"({"errors":[{"detail":7,"title":"Gone"}]})", "HTTP 404  Gone"},
      {500, R"({"errors":[{}]})", "HTTP 500  "},
      {400, R"({"errors":[]})", R"(HTTP 400 {"errors":[]})"},
      {502, "Bad gateway\n", "HTTP 502 Bad gateway\n"},
      {503, "", "HTTP 503 "},
      {429, long_text, "HTTP 429 " + cut},
      {418, "a\xff" "b", "HTTP 418 a\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_error_text(c.status, c.body), c.text) << c.body;
}

TEST(MaybeGunzip, DecompressesGzipAndPassesEverythingElseOn) {
  std::string report = "Provider\tSKU\n" + std::string(100000, 'x') + "\n";
  std::string gz = testing::gzip_bytes(report);
  struct Case {
    const char* name;
    std::string in;
    std::expected<std::string, std::string> out;
  } cases[] = {
      {"gzip", gz, report},
      {"two_members", gz + testing::gzip_bytes("more"), report + "more"},
      {"plain", "Provider\tSKU\n", "Provider\tSKU\n"},
      {"one_magic_byte", "\x1f", "\x1f"},
      {"empty", "", ""},
      {"truncated", gz.substr(0, gz.size() / 2),
       std::unexpected("gunzip: unexpected end of compressed data")},
      {"bad_crc", gz.substr(0, gz.size() - 8) + std::string(4, '\0') + gz.substr(gz.size() - 4),
       std::unexpected("gunzip: incorrect data check")},
      {"magic_only", "\x1f\x8b", std::unexpected("gunzip: unexpected end of compressed data")},
  };
  for (const Case& c : cases) EXPECT_EQ(maybe_gunzip(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace tallyhaven
