/*
 * Follows a Play app lookup through a scripted agent: sign in, open an edit, read details,
 * listings and tracks, delete the edit. counter_app supplies routes for a lookup that succeeds,
 * and a test overrides single routes to make one step fail. The recorded requests then show the
 * order, the retries and whether the edit was closed. Failing to open the edit fails the lookup,
 * while a failed read only leaves a field null.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "google/play_apps.h"
#include "google_fixtures.h"

namespace tallyhaven {
namespace {

using testing::fake_answer;
using testing::FakeGoogle;
using testing::SeenRequest;

// FakeGoogle takes its Play base from the environment, so the routes match only while this text
// equals that default.
const std::string kApps = "https://androidpublisher.googleapis.com/androidpublisher/v3/applications";

// The Play Developer API for one app: canned outcomes by method and URL;
// anything not listed answers 404.
struct PlayScript {
  std::map<std::string, SendOutcome> routes;
  void on(const std::string& method, const std::string& url, SendOutcome outcome) {
    routes[method + " " + url] = std::move(outcome);
  }
  testing::ScriptedAgent::Handler handler() const {
    // The lambda holds its own copy of the routes, because handler() is also called on
    // temporaries. Routes added after this call do not reach it.
    return testing::with_token_endpoint([routes = routes](const SeenRequest& r) -> SendOutcome {
      auto it = routes.find(r.method + " " + r.url);
      return it != routes.end() ? it->second : fake_answer(404, R"({"error":{"message":"not found"}})");
    });
  }
};

// The values are chosen to show the processing: an id with a leading zero that must stay text, a
// default language that is not the first listing, a title with blanks around it and a release name
// with a build number behind the version.
PlayScript counter_app(const std::string& app_url) {
  PlayScript play;
  play.on("POST", app_url + "/edits", fake_answer(200, R"({"id":"06512","expiryTimeSeconds":"1"})"));
  play.on("GET", app_url + "/edits/06512/details", fake_answer(200, R"({"defaultLanguage":"de-DE"})"));
  play.on("GET", app_url + "/edits/06512/listings",
          fake_answer(200, R"({"listings":[{"language":"en-US","title":"Counter"},
                                      {"language":"de-DE","title":" Zähler "}]})"));
  // The `j` delimiter is needed because the text contains `)"` after 421, which would end an
  // ordinary raw string.
  play.on("GET", app_url + "/edits/06512/tracks",
          fake_answer(200, R"j({"tracks":[{"track":"production","releases":[
                            {"status":"completed","name":"4.2.1 (421)"}]}]})j"));
  play.on("DELETE", app_url + "/edits/06512", fake_answer(204, ""));
  return play;
}

TEST(PlayAppInfo, OpensReadsThreeResourcesAndClosesTheEdit) {
  const std::string app = kApps + "/com.example.counter";
  FakeGoogle google(counter_app(app).handler());
  auto info = play_app_info(google.client, "com.example.counter");
  ASSERT_TRUE(info.has_value()) << info.error();
  // The de-DE listing wins over the earlier en-US one and its title is trimmed; "4.2.1 (421)" is
  // reduced to "4.2.1".
  EXPECT_EQ(*info, (PlayApp{"com.example.counter", "Zähler", "4.2.1"}));

  const auto& seen = *google.seen;
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].url, testing::kTestTokenUrl);
  EXPECT_EQ(seen[1].method + " " + seen[1].url, "POST " + app + "/edits");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, "{}");
  // The limits differ by step: 1 MiB for opening, 4 MiB for each read (4 * 1048576 = 4194304) and
  // 64 KiB for the close.
  EXPECT_EQ(seen[1].body_limit, 1048576u);
  EXPECT_EQ(seen[2].method + " " + seen[2].url, "GET " + app + "/edits/06512/details");
  EXPECT_EQ(seen[3].method + " " + seen[3].url, "GET " + app + "/edits/06512/listings");
  EXPECT_EQ(seen[4].method + " " + seen[4].url, "GET " + app + "/edits/06512/tracks");
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(seen[i].body_limit, 4194304u);
  EXPECT_EQ(seen[5].method + " " + seen[5].url, "DELETE " + app + "/edits/06512");
  EXPECT_EQ(seen[5].body_limit, 65536u);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(seen[i].header("Authorization"), "Bearer ya29.test-token");
}

// Per-minute quota buckets refuse with 403 and a rate reason: tried again
// like 5xx. Any other 403 is final.
TEST(PlayAppInfo, A403ForTooManyRequestsIsTriedAgainAndAnyOther403IsNot) {
  const std::string app = kApps + "/com.example.counter";
  const struct {
    std::string reason;
    std::size_t opens;
  } cases[] = {{"rateLimitExceeded", 3}, {"userRateLimitExceeded", 3}, {"forbidden", 1}};
  for (const auto& c : cases) {
    PlayScript play = counter_app(app);
    play.on("POST", app + "/edits",
            fake_answer(403, R"({"error":{"code":403,"errors":[{"reason":")" + c.reason + R"("}],"message":"m"}})"));
    FakeGoogle google(play.handler());
    auto info = play_app_info(google.client, "com.example.counter");
    EXPECT_FALSE(info.has_value()) << c.reason;
    std::size_t opens = 0;
    // Each comparison adds 0 or 1. The full URL is compared so that the sign-in, also a POST, is
    // not counted.
    for (const SeenRequest& r : *google.seen) opens += r.method == "POST" && r.url == app + "/edits";
    EXPECT_EQ(opens, c.opens) << c.reason;
  }
}

// Each read fails in a different way, and so does the close, yet the lookup succeeds with both
// fields null.
TEST(PlayAppInfo, UnreadableResourcesCountAsNullAndTheEditIsStillClosedOnce) {
  const std::string app = kApps + "/com.example.counter";
  PlayScript play = counter_app(app);
  play.on("GET", app + "/edits/06512/details", fake_answer(500, "{}"));
  play.on("GET", app + "/edits/06512/listings", testing::send_failure("connection reset"));
  play.on("GET", app + "/edits/06512/tracks", fake_answer(200, "not json"));
  play.on("DELETE", app + "/edits/06512", fake_answer(503, "{}"));
  FakeGoogle google(play.handler());
  auto info = play_app_info(google.client, "com.example.counter");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(*info, (PlayApp{"com.example.counter", std::nullopt, std::nullopt}));
  EXPECT_EQ(google.count("GET", "/details"), 3u);   // 5xx is retried
  EXPECT_EQ(google.count("GET", "/listings"), 3u);  // so is a transport failure
  // A 200 whose body is not JSON is an answer, not a transport trouble, so it is not asked for
  // again.
  EXPECT_EQ(google.count("GET", "/tracks"), 1u);
  EXPECT_EQ(google.count("DELETE", "/edits/06512"), 1u);  // one attempt only
  EXPECT_EQ(google.seen->back().method, "DELETE");
}

TEST(PlayAppInfo, WithoutADefaultLanguageTheEnUsListingIsChosen) {
  const std::string app = kApps + "/com.example.counter";
  PlayScript play = counter_app(app);
  // With no `defaultLanguage` in the details, the choice falls on en-US, so the name is "Counter"
  // and not "Zähler".
  play.on("GET", app + "/edits/06512/details", fake_answer(200, R"({"contactEmail":"a@b"})"));
  FakeGoogle google(play.handler());
  EXPECT_EQ(play_app_info(google.client, "com.example.counter")->name, "Counter");
}

struct OpenCase {
  SendOutcome outcome;
  std::string error;
};

TEST(PlayAppInfo, AnEditThatCannotBeOpenedFailsTheLookupWithoutReadsOrDelete) {
  std::string long_message;
  // 200 characters of two bytes make 400 bytes. A cut at 160 bytes would leave 80 characters, so
  // the expected 320 bytes show that characters are counted.
  for (int i = 0; i < 200; ++i) long_message += "é";
  // The error is the status, a colon and Google's message, which stays empty when the body has
  // none or `error` is not an object. A 200 fails as well unless `id` is a string: neither a
  // missing id nor the number 7 will do.
  const OpenCase cases[] = {
      {fake_answer(403, R"({"error":{"code":403,"message":"The caller does not have permission"}})"),
       "403: The caller does not have permission"},
      {fake_answer(200, R"({"expiryTimeSeconds":"1"})"), "200: "},
      {fake_answer(200, R"({"id":7})"), "200: "},
      {fake_answer(404, "<html>"), "404: "},
      {fake_answer(400, R"({"error":"bad"})"), "400: "},
      {fake_answer(403, R"({"error":{"message":")" + long_message + R"("}})"),
       "403: " + long_message.substr(0, 320)},  // 160 characters of two bytes each
      {testing::send_failure("timed out"), "network: timed out"},
  };
  for (const OpenCase& c : cases) {
    PlayScript play = counter_app(kApps + "/com.example.counter");
    play.on("POST", kApps + "/com.example.counter/edits", c.outcome);
    // A new client for each case starts with no token and an empty record, so the counts below
    // belong to this case alone.
    FakeGoogle google(play.handler());
    auto info = play_app_info(google.client, "com.example.counter");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), c.error);
    // The trailing slash matches addresses inside an edit and leaves out the opening POST, which
    // ends in "/edits".
    EXPECT_EQ(google.count("GET", "/edits/"), 0u);
    EXPECT_EQ(google.count("DELETE", "/edits/"), 0u);
  }
}

TEST(PlayAppInfo, ASignInFailureIsTheLookupsError) {
  // Every address gets this 401, so the token endpoint refuses first; the single recorded request
  // shows that no edit was attempted.
  FakeGoogle google([](const SeenRequest&) -> SendOutcome {
    return fake_answer(401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})");
  });
  EXPECT_EQ(play_app_info(google.client, "com.example.counter").error(),
            "google: sign-in with the service account failed (401: The OAuth client was not found.)");
  EXPECT_EQ(google.seen->size(), 1u);
}

TEST(PlayAppInfo, ThePackageIsPercentEncodedInThePath) {
  // "+" becomes %2B and "/" becomes %2F. The routes exist only under this encoded address, so a
  // package sent as written would get a 404 on opening. The result still carries the package as
  // the caller gave it.
  const std::string app = kApps + "/com.exa%2Bmple%2Fx";
  FakeGoogle google(counter_app(app).handler());
  auto info = play_app_info(google.client, "com.exa+mple/x");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->package, "com.exa+mple/x");
  EXPECT_EQ(info->current_version, "4.2.1");
}

TEST(PlayAppInfo, AnEditIdCannotReachOutsideItsEdit) {
  const std::string app = kApps + "/com.example.counter";
  PlayScript play = counter_app(app);
  play.on("POST", app + "/edits", fake_answer(200, R"({"id":"../../other"})"));
  FakeGoogle google(play.handler());
  ASSERT_TRUE(play_app_info(google.client, "com.example.counter").has_value());
  // The slashes in the id are encoded, so it stays one path segment below "/edits/". The reads for
  // this id have no route and count as null, which is why the lookup still succeeds, and the last
  // request is the close.
  EXPECT_EQ(google.seen->back().url, app + "/edits/..%2F..%2Fother");
}

TEST(PlayAppInfo, TheApplicationsBaseCanBeReplacedForTests) {
  EXPECT_EQ(ServiceBases{}.play_applications, kApps);
  const std::string app = "https://127.0.0.1:9/play/com.example.counter";
  FakeGoogle google(counter_app(app).handler());
  // Replaces the base set by FakeGoogle's constructor, so it has to come before the lookup.
  // Nothing listens at this address; the scripted agent answers.
  google.client.play_base = "https://127.0.0.1:9/play";
  auto info = play_app_info(google.client, "com.example.counter");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(google.seen->at(1).url, app + "/edits");
  EXPECT_EQ(google.count("GET", kApps), 0u);
}

// Calls the single-resource read directly, without opening an edit. Null stands for a refusal, a
// body that cannot be parsed and an unknown edit alike, so a caller cannot tell them apart.
TEST(EditResource, NullForEveryFailureTheParsedBodyOtherwise) {
  const std::string app = kApps + "/p.q";
  PlayScript play;
  play.on("GET", app + "/edits/e/details", fake_answer(200, R"({"defaultLanguage":"en-GB"})"));
  // The body is valid JSON, but the 403 alone makes the result null.
  play.on("GET", app + "/edits/e/listings", fake_answer(403, R"({"listings":[]})"));
  play.on("GET", app + "/edits/e/tracks", fake_answer(200, "{\"tracks\":"));
  FakeGoogle google(play.handler());
  const std::string auth = "Bearer t";
  EXPECT_EQ(edit_resource(google.client, app, "e", "details", auth),
            Json::parse(R"({"defaultLanguage":"en-GB"})"));
  EXPECT_TRUE(edit_resource(google.client, app, "e", "listings", auth).is_null());
  EXPECT_TRUE(edit_resource(google.client, app, "e", "tracks", auth).is_null());
  EXPECT_TRUE(edit_resource(google.client, app, "missing", "tracks", auth).is_null());
  EXPECT_EQ(google.seen->at(0).header("Authorization"), "Bearer t");
  // "oauth" occurs in the test token address, so this count would show a sign-in.
  EXPECT_EQ(google.count("POST", "oauth"), 0u);  // the caller's header is used as given
}

}  // namespace
}  // namespace tallyhaven
