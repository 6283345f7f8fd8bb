/*
 * Runs sync_catalog against scripted App Store Connect and ingest answers, then checks the
 * requests made, the batches sent, the recorded review ids and the collected errors. Answers are
 * looked up by path: serve_apps gives each app empty versions and reviews, and a test then
 * overwrites single entries, so serve_apps has to come before serve_reviews or a special answer. A
 * failed listing or a refused batch ends up in f.result.errors, while an unauthorized ingest
 * answer ends the phase with an error. The last tests put rate-limit headers on the answers to
 * exercise pacing and the quota stop.
 */
#include <gtest/gtest.h>

#include "apple/catalog_sync.h"
#include "support/test_dirs.h"
#include "sync_fixture.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::SyncFixture;

Json app(const char* id, const char* name) {
  return Json{{"id", id}, {"type", "apps"},
              {"attributes", {{"name", name}, {"bundleId", std::string("com.example.") + id},
                              {"sku", std::string("SKU-") + id}}}};
}

// A reviews page of reviews `from` .. `to` - 1 (ids "r{n}"), newest first,
// pointing to the page starting at `to` when `next` is set.
Json reviews_page(const std::string& app_id, int from, int to, bool next) {
  // Starting from an explicit array keeps `data` a JSON list even when the range is empty; a
  // default Json would be null.
  Json data = Json::array();
  for (int i = from; i < to; ++i) {
    data.push_back(Json{{"id", "r" + std::to_string(i)}, {"type", "customerReviews"},
                        {"attributes", {{"rating", 4}, {"body", "b" + std::to_string(i)}}}});
  }
  Json page = {{"data", data}};
  if (next) {
    page["links"] = {{"next", std::string(SyncFixture::kApiBase) + "/v1/apps/" + app_id +
                                  "/customerReviews?cursor=" + std::to_string(to)}};
  }
  return page;
}

// The key under which a page is served. It has to match what the client asks for: the listing path
// for the first page, and for later ones the `next` link written by reviews_page with the API base
// taken off.
std::string page_path(const std::string& app_id, int from) {
  return from == 0 ? reviews_path(app_id)
                   : "/v1/apps/" + app_id + "/customerReviews?cursor=" + std::to_string(from);
}

// Pages of 50 for reviews 0 .. total - 1 of one app.
void serve_reviews(SyncFixture& f, const std::string& app_id, int total) {
  // With a total of 120 this serves 0..49, 50..99 and 100..119, and the last page has no `next`. A
  // total of 0 serves nothing and leaves the empty page from serve_apps in place.
  for (int from = 0; from < total; from += 50) {
    int to = std::min(total, from + 50);
    (*f.asc)[page_path(app_id, from)] = answer(200, reviews_page(app_id, from, to, to < total).dump());
  }
}

void serve_apps(SyncFixture& f, Json apps) {
  (*f.asc)[apps_path()] = answer(200, Json{{"data", apps}}.dump());
  for (const Json& a : apps) {
    (*f.asc)[versions_path(a["id"])] = answer(200, R"({"data":[]})");
    (*f.asc)[reviews_path(a["id"])] = answer(200, R"({"data":[]})");
  }
}

// Half open like reviews_page: ids(0, 50) is r0 to r49, the first page.
std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> list;
  for (int i = from; i < to; ++i) list.push_back("r" + std::to_string(i));
  return list;
}

TEST(CatalogPaths, AreTheListingRequests) {
  EXPECT_EQ(apps_path(), "/v1/apps?limit=200&fields[apps]=name,bundleId,sku");
  EXPECT_EQ(versions_path("42"),
            "/v1/apps/42/appStoreVersions?limit=10&fields[appStoreVersions]=versionString,"
            "platform,appStoreState,appVersionState,createdDate");
  EXPECT_EQ(reviews_path("42"), "/v1/apps/42/customerReviews?sort=-createdDate&limit=50&include=response");
  EXPECT_EQ(utc_time_text(1740820500), "2025-03-01T09:15:00Z");
  // An id from the listing stays inside its path segment.
  EXPECT_EQ(reviews_path("../1?x=%"),
            "/v1/apps/..%2F1%3Fx%3D%25/customerReviews?sort=-createdDate&limit=50&include=response");
  // A segment of nothing but ".." would be resolved as a step up the path, so its dots are escaped
  // too. In the id above they may stay, because the escaped slash makes them part of a longer
  // segment.
  EXPECT_TRUE(versions_path("..").starts_with("/v1/apps/%2E%2E/appStoreVersions?"));
}

TEST(CatalogPhase, AppsAndReleasesBatchesCarryTheWalk) {
  SyncFixture f;
  // App 2 comes without attributes and its versions request fails below, yet it has to stay in the
  // apps batch with nulls in place of the unknown values.
  serve_apps(f, Json::array({app("1", "One"), Json{{"id", "2"}}}));
  (*f.asc)[versions_path("1")] = answer(200, R"({"data":[
      {"attributes":{"platform":"IOS","versionString":"1.1","appStoreState":"READY_FOR_SALE","createdDate":"2025-01-01"}}]})");
  (*f.asc)[versions_path("2")] = answer(500, "down");

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  ASSERT_EQ(f.batches("apps").size(), 1u);
  EXPECT_EQ(f.batches("apps")[0], Json::parse(R"({"apps":[
      {"bundle_id":"com.example.1","current_version":"1.1","external_id":"1","name":"One","platform":"ios","sku":"SKU-1"},
      {"bundle_id":null,"current_version":null,"external_id":"2","name":null,"platform":"ios","sku":null}]})"));
  // state_at is not the version's createdDate, which is 2025-01-01 in the answer above. App 2 adds
  // no item, since its versions could not be read.
  EXPECT_EQ(f.batches("releases")[0], Json::parse(R"({"items":[
      {"external_app_id":"1","platform":"ios","raw_state":"READY_FOR_SALE","rejection_reason":null,
       "state_at":"2025-03-01T09:15:00Z","version":"1.1"}]})"));
  EXPECT_EQ(f.result.apps, 2u);
  EXPECT_EQ(f.result.releases, 1u);
  ASSERT_EQ(f.result.errors.size(), 1u);
  EXPECT_EQ(f.result.errors[0].scope, "apple_releases");
  EXPECT_EQ(f.result.errors[0].message, "app 2: GET /v1/apps/2/appStoreVersions: HTTP 500 down");
  EXPECT_EQ(f.out(), "Apple apps: 2 app(s), 1 release item(s)\nApple reviews: 0 sent\n");
}

TEST(CatalogPhase, FailedListingSendsNothing) {
  SyncFixture f;
  (*f.asc)[apps_path()] = answer(403, R"({"errors":[{"code":"FORBIDDEN","detail":"no"}]})");
  // The phase still returns success: a refusal by App Store Connect is reported through the
  // result's errors, not through the return value.
  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_TRUE(f.ingest_log->requests.empty());
  EXPECT_EQ(f.result.errors, (SyncErrors{{"apple_apps", "GET /v1/apps: HTTP 403 FORBIDDEN no"}}));
  EXPECT_EQ(f.out(), "Apple apps: 0 app(s), 0 release item(s)\nApple reviews: 0 sent\n");
}

TEST(CatalogPhase, RefusedBatchesAreErrorsAndCountsStay) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  (*f.asc)[versions_path("1")] = answer(200, R"({"data":[{"attributes":{"versionString":"1"}}]})");
  (*f.ingest_answers)["/api/ingest/v1/apps"] = answer(400, R"({"error":"bad apps"})");
  (*f.ingest_answers)["/api/ingest/v1/releases"] = answer(400, R"({"error":"bad releases"})");
  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));
  // Two errors show that the refused apps batch did not keep the releases batch from being sent.
  ASSERT_EQ(f.result.errors.size(), 2u);
  EXPECT_EQ(f.result.errors[0].scope, "apple_apps");
  EXPECT_EQ(f.result.errors[1].scope, "apple_releases");
  // The counts tell what was collected, not what the ingest service accepted.
  EXPECT_EQ(f.result.apps, 1u);
  EXPECT_EQ(f.result.releases, 1u);
}

TEST(CatalogPhase, UnauthorizedAppsBatchStopsBeforeReviews) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  serve_reviews(f, "1", 3);
  (*f.ingest_answers)["/api/ingest/v1/apps"] = answer(401, "");
  std::expected<void, IngestError> phase = sync_catalog(f.client, f.ingest, f.state, f.run, f.result);
  // Unlike the 400 answers of the test before, a 401 becomes the phase's own error, and neither
  // the releases batch nor a reviews request follows it.
  ASSERT_FALSE(phase);
  EXPECT_TRUE(phase.error().is_unauthorized());
  EXPECT_EQ(f.ingest_targets(), (std::vector<std::string>{"/api/ingest/v1/apps"}));
  // The versions are read before the apps batch goes out because that batch carries each app's
  // current_version.
  EXPECT_EQ(f.asc_paths().size(), 2u);  // the listing and the versions
}

TEST(ReviewsPhase, FirstSyncReadsOnePageAndRecordsIt) {
  testing::TempDir dir;
  SyncFixture f;
  f.save_to((dir.path() / "state.json").string());
  serve_apps(f, Json::array({app("1", "One"), app("2", "Quiet")}));
  serve_reviews(f, "1", 300);

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  std::vector<Json> sent = f.batches("reviews");
  ASSERT_EQ(sent.size(), 1u);
  // The first page links to a next one, but an app with no recorded ids gets one page of 50 and
  // not its whole history of 300.
  EXPECT_EQ(sent[0]["items"].size(), 50u);
  EXPECT_EQ(sent[0]["items"][0]["external_id"], "r0");
  EXPECT_EQ(f.result.reviews, 50u);
  EXPECT_EQ(f.state.apple_reviews["1"], ids(0, 50));
  // An app without reviews gets no entry, so its next sync counts as a first one again.
  EXPECT_FALSE(f.state.apple_reviews.contains("2"));
  // The recorded ids must have reached the file too, not just the state in memory.
  EXPECT_EQ(load_state(f.test.env, f.store->paths().file), f.state);
  EXPECT_EQ(f.out(), "Apple apps: 2 app(s), 0 release item(s)\nApple reviews: 50 sent\n");
}

TEST(ReviewsPhase, LaterSyncStopsAtThePageWithAKnownReview) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  // Ten new reviews arrived since r10..r59 were sent; the shift shows as
  // r0..r9 being new.
  serve_reviews(f, "1", 300);
  f.state.apple_reviews["1"] = ids(10, 60);

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  // The page is sent whole, so r10 to r49 go out a second time along with the ten new ones.
  EXPECT_EQ(f.result.reviews, 50u);
  // The ids of the page come first, followed by the recorded ones it did not contain, r50 to r59.
  EXPECT_EQ(f.state.apple_reviews["1"], ids(0, 60));
  int review_pages = 0;
  // Each comparison adds 0 or 1, so the sum is the number of review requests.
  for (const std::string& p : f.asc_paths()) review_pages += p.find("customerReviews") != std::string::npos;
  EXPECT_EQ(review_pages, 1);
}

TEST(ReviewsPhase, UnknownHistoryReadsTwentyPagesInTwoBatches) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  serve_reviews(f, "1", 1200);
  // This id is on none of the pages, so nothing but the page limit ends the reading: 20 pages of
  // 50 give 1000 of the 1200 reviews, sent as two batches of 500.
  f.state.apple_reviews["1"] = {"long-gone"};

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  std::vector<Json> sent = f.batches("reviews");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["items"].size(), 500u);
  EXPECT_EQ(sent[1]["items"].size(), 500u);
  EXPECT_EQ(sent[1]["items"][499]["external_id"], "r999");
  EXPECT_EQ(f.result.reviews, 1000u);
  // The record holds the newest 500 ids, fewer than were sent, and the old id has dropped out.
  EXPECT_EQ(f.state.apple_reviews["1"], ids(0, 500));
}

TEST(ReviewsPhase, FailedPageSendsWhatWasReadButKeepsTheOldEntry) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  serve_reviews(f, "1", 200);
  (*f.asc)[page_path("1", 100)] = answer(503, "later");
  f.state.apple_reviews["1"] = {"old"};

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  // The pages at 0 and 50 were read before the one at 100 failed, which makes 100 reviews in a
  // single batch.
  EXPECT_EQ(f.result.reviews, 100u);
  EXPECT_EQ(f.batches("reviews").size(), 1u);
  // Recording r0 to r99 would make the next sync stop at its first page and never get to the
  // reviews behind the failed one. The old entry lets it read that far again.
  EXPECT_EQ(f.state.apple_reviews["1"], (std::vector<std::string>{"old"}));
  ASSERT_EQ(f.result.errors.size(), 1u);
  EXPECT_EQ(f.result.errors[0],
            (SyncError{"apple_reviews", "app 1: GET /v1/apps/1/customerReviews: HTTP 503 later"}));
}

TEST(ReviewsPhase, RefusedBatchStillSendsTheRestAndKeepsTheOldEntry) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One")}));
  serve_reviews(f, "1", 600);
  f.state.apple_reviews["1"] = {"old"};
  int calls = 0;
  // The default answers are copied before the fallback is replaced. Calling f.ingest_log->fallback
  // from inside the new one would call itself without end.
  auto previous = f.ingest_log->fallback;
  f.ingest_log->fallback = [&calls, previous](const testing::SeenRequest& r) -> SendOutcome {
    // The counter moves for review batches alone, since the && skips it for other targets. The
    // first batch, 500 of the 600 reviews, is refused and the second, with 100, is accepted.
    if (r.url.ends_with("/reviews") && ++calls == 1) return answer(400, R"({"error":"too big"})");
    return previous(r);
  };

  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));

  EXPECT_EQ(f.batches("reviews").size(), 2u);
  // The 500 refused reviews are counted as well.
  EXPECT_EQ(f.result.reviews, 600u);
  EXPECT_EQ(f.state.apple_reviews["1"], (std::vector<std::string>{"old"}));
  ASSERT_EQ(f.result.errors.size(), 1u);
  EXPECT_EQ(f.result.errors[0].scope, "apple_reviews");
}

TEST(ReviewsPhase, UnauthorizedReviewsBatchStopsTheOtherApps) {
  SyncFixture f;
  serve_apps(f, Json::array({app("1", "One"), app("2", "Two")}));
  serve_reviews(f, "1", 5);
  serve_reviews(f, "2", 5);
  (*f.ingest_answers)["/api/ingest/v1/reviews"] = answer(401, "");
  std::expected<void, IngestError> phase = sync_catalog(f.client, f.ingest, f.state, f.run, f.result);
  ASSERT_FALSE(phase);
  // Reviews are read and sent app by app, so the 401 on app 1's batch comes before app 2's reviews
  // are asked for.
  for (const std::string& p : f.asc_paths()) EXPECT_EQ(p.find("/v1/apps/2/customerReviews"), std::string::npos);
  // App 1's page was read but not accepted, so it must not be recorded as sent.
  EXPECT_TRUE(f.state.apple_reviews.empty());
}

}  // namespace
}  // namespace tallyhaven

namespace tallyhaven {
namespace {

using testing::answer;
using testing::SyncFixture;

// Other users hold 49 of the key's minute (150, 100 left after the
// listing): the catalog's later requests are spread like the sales days,
// at a minute over the run's share of 93.
TEST(CatalogPhase, ALowBudgetPacesTheVersionsAndReviewsRequests) {
  SyncFixture f;
  const std::vector<HttpHeader> low = {{"X-Rate-Limit", "user-minute-lim:150;user-minute-rem:100;"}};
  // Bare apps are enough here, as the test looks at the requests and their pauses and not at the
  // batches.
  Json apps = Json::array({Json{{"id", "1"}, {"type", "apps"}}, Json{{"id", "2"}, {"type", "apps"}}});
  (*f.asc)[apps_path()] = answer(200, Json{{"data", apps}}.dump(), low);
  for (const char* id : {"1", "2"}) {
    (*f.asc)[versions_path(id)] = answer(200, R"({"data":[]})", low);
    (*f.asc)[reviews_path(id)] = answer(200, R"({"data":[]})", low);
  }
  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));
  EXPECT_EQ(f.apple.log->requests.size(), 5u);
  // Five requests (the listing, two for versions, two for reviews) have four pauses between them.
  // The listing goes at once because no budget is known before its answer. The integer division
  // 60'000 / 93 gives 645 ms.
  EXPECT_EQ(*f.apple.test.paces, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(60'000 / 93)));
  EXPECT_TRUE(f.result.errors.empty());
}

// A used-up hour on the listing: nothing more is asked of App Store
// Connect, nothing is sent to the ingest service, one line says why.
TEST(CatalogPhase, AQuotaStopHoldsForTheRestOfTheStep) {
  SyncFixture f;
  (*f.asc)[apps_path()] =
      answer(429, R"({"errors":[{"code":"RATE_LIMIT_EXCEEDED","detail":"The request rate limit has been reached."}]})",
             {{"X-Rate-Limit", "user-hour-lim:3600;user-hour-rem:0;"}});
  ASSERT_TRUE(sync_catalog(f.client, f.ingest, f.state, f.run, f.result));
  // A 429 would normally be tried again, but with the hour used up no retry in this run can help,
  // so the listing is asked for once.
  EXPECT_EQ(f.apple.log->requests.size(), 1u);
  EXPECT_TRUE(f.ingest_log->requests.empty());
  ASSERT_EQ(f.result.errors.size(), 2u);
  EXPECT_EQ(f.result.errors[1],
            (SyncError{"apple_apps", "App Store Connect's hourly request limit for this key is used up; the rest of "
                                     "the apps, versions and reviews is left for the next run"}));
  // The standing is kept in the client, so it outlasts this phase and later requests to the
  // service are refused without being sent.
  EXPECT_EQ(f.client.health.standing(kAppStoreConnect), ServiceHealth::Standing::Stopped);
}

}  // namespace
}  // namespace tallyhaven
