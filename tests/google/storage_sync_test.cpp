/*
 * Runs google_sync against a scripted HTTP agent and checks what it downloads, uploads, reports
 * and remembers. A test fills the maps of a FakeWorld, calls sync(), then reads the result, the
 * console text, the state and the list of sent requests. The maps are looked up while requests
 * arrive, so they have to be filled before sync() is called. The storage and ingest clients write
 * to the same script, which lets a test compare the order of requests across services.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "google/google_sync.h"
#include "state/state.h"
#include "storage_fake_agent.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using storage_testing::answer;
using storage_testing::FakeAgent;
using storage_testing::FakeAgentScript;
using storage_testing::SentRequest;
using storage_testing::SignedInGoogle;

constexpr const char* kIngestBase = "https://ingest.test";
// Listing URLs go on with "?" and object URLs with "/", which is how respond() and the tests tell
// them apart. A search for this base alone counts both.
const std::string kObjectsBase = std::string(storage_testing::kTestStorageBase) + "/b/pubsite_prod_rev_01/o";

std::string key_of(const std::string& object) { return "gs://pubsite_prod_rev_01/" + object; }

// One object of the fake bucket. The md5 is free text that is never computed from the content, so
// a test can pick "same1" or "new2" to make an object look unchanged or changed.
struct Listed {
  std::string name;
  // Without a value the listing leaves md5Hash out, so the sync has no hash to compare.
  std::optional<std::string> md5;
  std::string content;
};

// Builds the body of a successful listing. The size goes out as a string because the Cloud Storage
// JSON API writes 64-bit numbers that way.
std::string listing_json(const std::vector<Listed>& objects) {
  Json items = Json::array();
  for (const Listed& object : objects) {
    Json item = {{"name", object.name}, {"size", std::to_string(object.content.size())}};
    if (object.md5) item["md5Hash"] = *object.md5;
    items.push_back(item);
  }
  return compact_json(Json{{"items", items}});
}

std::string query_value(const std::string& url, const std::string& name) {
  const std::size_t at = url.find(name + "=");
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + name.size() + 1;
  // For the last parameter find() returns npos, and npos minus start is still more than what is
  // left, so substr runs to the end: "?kind=a&period=2024-02" gives "2024-02" for period.
  return url.substr(start, url.find('&', start) - start);
}

// A bucket, a Play Developer API that knows every app but says nothing about
// it, and an ingest service, all behind one agent script so that the log
// shows the order of every request of the run.
struct FakeWorld {
  std::map<std::string, std::vector<Listed>> listings;  // prefix → objects
  // Looked up with the raw query value, so a key must be written "sales%2F"; a plain "sales/"
  // would never match.
  std::map<std::string, SendOutcome> listing_failures;  // encoded prefix → answer
  std::map<std::string, long> download_status;          // object → status other than 200
  // The key holds no report kind, so "2024-01" hits the sales and the earnings upload of that
  // month alike. An installs period also carries the package name and does not match it.
  std::map<std::string, long> upload_status;            // encoded period → status
  std::set<std::string> unanswered;                     // objects whose download gets no answer
  // Shared with the agents, so the test can still read the sent requests and swap the handler
  // after a client has taken its agent. It must stay declared before google and ingest, whose
  // initialisers use it; members are initialised in declaration order.
  std::shared_ptr<FakeAgentScript> script = std::make_shared<FakeAgentScript>();
  SignedInGoogle google{script};
  // Needs google to be built already, since it borrows that member's test environment.
  IngestClient ingest = open_ingest_client(google.test.env, kIngestBase, "ingest-token",
                                           std::make_unique<FakeAgent>(script));
  State state;

  // The handler keeps a pointer to this object, so the world has to stay where it was built. A
  // test may replace the handler and still call respond() for the requests it does not want to
  // change.
  FakeWorld() {
    script->respond = [this](const SentRequest& request) { return respond(request); };
  }

  // Picks the service by the start of the URL. Whatever is neither ingest nor storage is treated
  // as the Play API: a POST gets an edit id and other methods get an empty object.
  SendOutcome respond(const SentRequest& request) {
    if (request.url.starts_with(kIngestBase)) return ingest_answer(request);
    if (request.url.starts_with(kObjectsBase + "?")) return listing_answer(request);
    if (request.url.starts_with(kObjectsBase + "/")) return object_answer(request);
    if (request.method == "POST") return answer(200, R"({"id":"edit-1"})");
    return answer(200, "{}");
  }

  SendOutcome ingest_answer(const SentRequest& request) {
    const auto status = upload_status.find(query_value(request.url, "period"));
    if (status != upload_status.end()) return answer(status->second, R"({"error":"refused"})");
    return answer(200, R"({"status":"accepted","rows":3})");
  }

  // A planned failure wins over a listing for the same prefix. A prefix found in neither map gets
  // "{}", which the sync takes as a prefix without objects, so tests need to set up only the
  // prefixes they care about.
  SendOutcome listing_answer(const SentRequest& request) {
    const std::string prefix = query_value(request.url, "prefix");
    if (auto failure = listing_failures.find(prefix); failure != listing_failures.end()) return failure->second;
    for (const auto& [name, objects] : listings) {
      // The map holds plain prefixes while the query value is encoded, so the name is encoded
      // before the comparison.
      if (percent_encode(name) == prefix) return answer(200, listing_json(objects));
    }
    return answer(200, "{}");
  }

  // Finds the object by its complete download URL; alt=media asks for the content instead of the
  // metadata. A missing answer wins over a planned status, a planned status wins over the content,
  // and an unknown object gets 404.
  SendOutcome object_answer(const SentRequest& request) {
    for (const auto& [prefix, objects] : listings) {
      for (const Listed& object : objects) {
        if (request.url != kObjectsBase + "/" + percent_encode(object.name) + "?alt=media") continue;
        // This is a failed send with no HTTP status at all. The sync treats it differently from a
        // 500, as the tests on three failures in a row show.
        if (unanswered.contains(object.name)) return testing::send_failure("Connection refused");
        auto status = download_status.find(object.name);
        if (status != download_status.end()) return answer(status->second, R"({"error":{"message":"boom"}})");
        return answer(200, object.content);
      }
    }
    return answer(404, "");
  }

  // With `save_path` each upload is remembered in that state file; without
  // it the entries stay in memory, as in a dry run.
  std::expected<GoogleSyncResult, IngestError> sync(const std::optional<std::string>& save_path = {}) {
    StateStore store(google.test.env, save_path.value_or(""), save_path.has_value());
    auto result = google_sync(google.client, ingest, state, store, *google.test.console);
    // Runs also when google_sync returned an error, so the store is finished before a test looks
    // at the state file.
    store.finish();
    return result;
  }

  // What the sync wrote to standard output and standard error.
  const std::string& out() const { return google.test.console->out_text(); }
  const std::string& err() const { return google.test.console->err_text(); }

  // Returns copies in the order of sending. The end of url_start matters: kObjectsBase + "/" finds
  // downloads only, kObjectsBase + "?" listings only.
  std::vector<SentRequest> sent_to(const std::string& url_start) const {
    std::vector<SentRequest> found;
    for (const SentRequest& request : script->sent) {
      if (request.url.starts_with(url_start)) found.push_back(request);
    }
    return found;
  }

  // Lists "kind period" for each report upload in sending order. It reads requests and not
  // results, so refused uploads appear too, and the apps batch is left out because its URL does
  // not match.
  std::vector<std::string> uploaded_periods() const {
    std::vector<std::string> periods;
    for (const SentRequest& request : sent_to(std::string(kIngestBase) + "/api/ingest/v1/report?")) {
      periods.push_back(query_value(request.url, "kind") + " " + query_value(request.url, "period"));
    }
    return periods;
  }
};

// In sales/, 202402 has a new hash and is pushed, 202401 matches and is unchanged, the folder
// entry and notes.txt are skipped, and 202403 has no hash and is pushed. With the one earnings
// file that makes 3 pushed, 1 unchanged and 2 skipped.
TEST(GoogleSync, DecidesPerObjectWhatToPush) {
  FakeWorld world;
  world.listings["sales/"] = {
      {"sales/salesreport_202402.csv", "new2", "s2"},
      {"sales/", "d41d8", ""},
      {"sales/salesreport_202401.csv", "same1", "s1"},
      {"sales/notes.txt", "n", "n"},
      {"sales/salesreport_202403.csv", std::nullopt, "s3"},
  };
  world.listings["earnings/"] = {{"earnings/earnings_202401_1234.csv", "e1", "e1"}};
  world.state.pushed_files[key_of("sales/salesreport_202401.csv")] = "same1";
  world.state.pushed_files[key_of("sales/salesreport_202402.csv")] = "old2";
  // An empty remembered hash meets an object without a hash. The two must not count as equal, or a
  // report without md5Hash would be sent once and never updated.
  world.state.pushed_files[key_of("sales/salesreport_202403.csv")] = "";

  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 3u);
  EXPECT_EQ(result->unchanged, 1u);
  EXPECT_EQ(result->skipped, 2u);
  EXPECT_TRUE(result->errors.empty());
  EXPECT_EQ(world.uploaded_periods(), (std::vector<std::string>{"google_sales 2024-02", "google_sales 2024-03",
                                                                "google_earnings 2024-01"}));
  // Only uploads print a line; unchanged and skipped objects stay silent. The sales/ reports come
  // before the earnings/ ones.
  EXPECT_EQ(world.out(),
            "  sales/salesreport_202402.csv \u2192 google_sales 2024-02: accepted\n"
            "  sales/salesreport_202403.csv \u2192 google_sales 2024-03: accepted\n"
            "  earnings/earnings_202401_1234.csv \u2192 google_earnings 2024-01: accepted\n");
  EXPECT_EQ(world.err(), "");
  EXPECT_EQ(world.state.pushed_files[key_of("sales/salesreport_202402.csv")], "new2");
  EXPECT_EQ(world.state.pushed_files[key_of("sales/salesreport_202403.csv")], "");
  EXPECT_EQ(world.state.pushed_files[key_of("earnings/earnings_202401_1234.csv")], "e1");
  // Uses count() because operator[] would insert the very entry whose absence is checked.
  EXPECT_EQ(world.state.pushed_files.count(key_of("sales/notes.txt")), 0u);
  // Unchanged and skipped objects are never downloaded.
  EXPECT_EQ(world.sent_to(kObjectsBase + "/").size(), 3u);
}

// An upper-case extension is still recognised as a report. The filename parameter drops the
// "sales/" part but keeps the case of the rest.
TEST(GoogleSync, UploadCarriesTheUnpackedNameAndItsContentType) {
  FakeWorld world;
  world.listings["sales/"] = {{"sales/salesreport_202402.CSV", "m", "Order Number,Amount\n1,2\n"}};
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  const auto uploads = world.sent_to(std::string(kIngestBase) + "/api/ingest/v1/report?");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].url, std::string(kIngestBase) +
                                "/api/ingest/v1/report?kind=google_sales&period=2024-02&filename=salesreport_"
                                "202402.CSV");
  EXPECT_EQ(uploads[0].body, "Order Number,Amount\n1,2\n");
  // Without this flag the loop would also pass when no Content-Type header was sent.
  bool saw_type = false;
  for (const HttpHeader& header : uploads[0].headers) {
    if (header.name == "Content-Type") {
      saw_type = true;
      EXPECT_EQ(header.value, "text/plain; charset=utf-8");  // an upper-case extension is not ".csv"
    }
  }
  EXPECT_TRUE(saw_type);
}

// Both 2024-01 uploads are refused with 400 and the second earnings download fails with 500. That
// leaves one push and three errors, which shows that neither kind of failure ends its prefix or
// the run.
TEST(GoogleSync, ItemFailuresAreCollectedAndTheSyncGoesOn) {
  FakeWorld world;
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "a", "s1"},
                              {"sales/salesreport_202402.csv", "b", "s2"}};
  world.listings["earnings/"] = {{"earnings/earnings_202401_1234.csv", "e1", "e1"},
                                 {"earnings/earnings_202402_1234.csv", "e2", "e2"}};
  world.upload_status["2024-01"] = 400;  // the first upload of both prefixes
  world.download_status["earnings/earnings_202402_1234.csv"] = 500;

  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 1u);
  ASSERT_EQ(result->errors.size(), 3u);
  EXPECT_EQ(result->errors[0],
            (SyncError{"google_sales", "sales/salesreport_202401.csv: POST /api/ingest/v1/report: HTTP 400 refused"}));
  EXPECT_EQ(result->errors[1].scope, "google_earnings");
  // The object name appears twice: the sync puts it in front of each item error, and the download
  // error names it again. The text "boom" comes from the JSON error body.
  EXPECT_EQ(result->errors[2],
            (SyncError{"google_earnings", "earnings/earnings_202402_1234.csv: download "
                                          "earnings/earnings_202402_1234.csv: 500: boom"}));
  EXPECT_EQ(world.err(),
            "  error sales/salesreport_202401.csv: POST /api/ingest/v1/report: HTTP 400 refused\n"
            "  error earnings/earnings_202401_1234.csv: POST /api/ingest/v1/report: HTTP 400 refused\n"
            "  error earnings/earnings_202402_1234.csv: download earnings/earnings_202402_1234.csv: 500: "
            "boom\n");
  // Only the accepted upload leaves an entry. An entry for a failed one would make the next run
  // take that object for unchanged.
  EXPECT_EQ(world.state.pushed_files.size(), 1u);
  EXPECT_EQ(world.state.pushed_files.count(key_of("sales/salesreport_202402.csv")), 1u);
}

// Objects 1..5 of a prefix: report files, the last one unchanged.
std::vector<Listed> five_reports(const std::string& prefix, const std::string& name) {
  std::vector<Listed> objects;
  // Months stay at one digit because the text already ends in "20240": month 3 gives
  // "earnings/earnings_202403_1234.csv" with "md5-3". The fifth counts as unchanged only if the
  // test also puts "md5-5" into the state.
  for (int month = 1; month <= 5; ++month) {
    const std::string object = prefix + name + "_20240" + std::to_string(month) + "_1234.csv";
    objects.push_back({object, "md5-" + std::to_string(month), "content"});
  }
  return objects;
}

// The steps after it leave Cloud Storage alone for the rest of the run.
TEST(GoogleSync, ThreeUnansweredObjectsInARowStopTheirPrefixAndTheStepsAfterIt) {
  FakeWorld world;
  world.listings["earnings/"] = five_reports("earnings/", "earnings");
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "s", "s1"}};
  // Makes the fifth report unchanged, so it is not among the files left: 202401 to 202404 give the
  // 4 in the message.
  world.state.pushed_files[key_of("earnings/earnings_202405_1234.csv")] = "md5-5";
  for (int month = 1; month <= 4; ++month) {
    world.unanswered.insert("earnings/earnings_20240" + std::to_string(month) + "_1234.csv");
  }

  auto result = world.sync();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 1u);  // sales/ before, nothing of earnings/
  // Three failed downloads, one line for stopping earnings/ and one for leaving out the installs
  // step.
  ASSERT_EQ(result->errors.size(), 5u);
  const std::string stop =
      "earnings/: Google Cloud Storage gave no answer for 3 files in a row; stopped with 4 file(s) left for "
      "the next run";
  EXPECT_EQ(result->errors[3], (SyncError{"google_earnings", stop}));
  const std::string skipped =
      "the installs reports and app names not synced: earlier in this run, Google Cloud Storage gave no answer "
      "for 3 files in a row; the next run sends them";
  EXPECT_EQ(result->errors[4], (SyncError{"google_installs", skipped}));
  EXPECT_TRUE(world.err().ends_with("  error: " + stop + "\n  error: " + skipped + "\n")) << world.err();
  // The installs step must not even ask for its listing. The value is compared in its encoded
  // form.
  for (const SentRequest& request : world.sent_to(kObjectsBase + "?")) {
    EXPECT_NE(query_value(request.url, "prefix"), "stats%2Finstalls%2F");
  }
  // The fourth report is never requested: the third missing answer ends the prefix at once,
  // without the further try that follows three 500 answers.
  EXPECT_EQ(world.sent_to(kObjectsBase + "/earnings%2Fearnings_202404").size(), 0u);
  EXPECT_EQ(world.state.pushed_files.count(key_of("earnings/earnings_202404_1234.csv")), 0u);
}

// Three objects the service refuses, first in the order: the probe with
// the last object finds the service up, and every other object is sent.
TEST(GoogleSync, ThreeObjectsThatAlwaysFailDoNotHoldBackTheRest) {
  // 202401 to 202403 answer 500, so the sync tries the last object, 202406, next. That works, and
  // it returns to 202404 and 202405: three pushes, three errors and no line about stopping.
  FakeWorld world;
  for (int month = 1; month <= 6; ++month) {
    world.listings["sales/"].push_back(
        {"sales/salesreport_20240" + std::to_string(month) + ".csv", "md5-" + std::to_string(month), "content"});
  }
  for (int month = 1; month <= 3; ++month) world.download_status["sales/salesreport_20240" + std::to_string(month) + ".csv"] = 500;
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 3u);
  ASSERT_EQ(result->errors.size(), 3u);
  for (const SyncError& error : result->errors) EXPECT_EQ(error.scope, "google_sales") << error.message;
  // The order is the proof of the probe: 2024-06 comes before 2024-04 and 2024-05.
  EXPECT_EQ(world.uploaded_periods(),
            (std::vector<std::string>{"google_sales 2024-06", "google_sales 2024-04", "google_sales 2024-05"}));
}

// A listing answered with a 429 that asks for an hour: nothing more goes
// to Cloud Storage in the run, and each later step says so in one line.
TEST(GoogleSync, ALongWaitAskedByCloudStorageHoldsForTheWholeRun) {
  // sales/ is listed first and gets the 429. The five earnings reports are there to be found, so
  // any later listing or download would show up in the counts below.
  FakeWorld world;
  world.listings["earnings/"] = five_reports("earnings/", "earnings");
  world.listing_failures["sales%2F"] =
      testing::raw_answer(429, R"({"error":{"message":"slow down"}})", {{"Retry-After", "3600"}});
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  // Counts listings and downloads together: the one request is the refused listing, which is not
  // repeated.
  EXPECT_EQ(world.sent_to(kObjectsBase).size(), 1u);
  EXPECT_EQ(result->pushed, 0u);
  const std::string why = "earlier in this run, Google Cloud Storage asked to wait 3600 s before the next request";
  // The first error belongs to the sales listing itself; the other two are the earnings and
  // installs steps that were left out.
  ASSERT_EQ(result->errors.size(), 3u) << world.err();
  EXPECT_EQ(result->errors[1], (SyncError{"google_earnings", "the reports under earnings/ not synced: " + why +
                                                                 "; the next run sends them"}));
  EXPECT_EQ(result->errors[2], (SyncError{"google_installs", "the installs reports and app names not synced: " + why +
                                                                 "; the next run sends them"}));
}

TEST(GoogleSync, AnAnsweredObjectBetweenUnansweredOnesKeepsThePrefixGoing) {
  // Two downloads get no answer, 202403 gets one, then two more get none. The answer starts the
  // count again, so it never reaches three, all five objects are tried and no line about stopping
  // appears among the four errors.
  FakeWorld world;
  for (int month = 1; month <= 5; ++month) {
    world.listings["sales/"].push_back(
        {"sales/salesreport_20240" + std::to_string(month) + ".csv", "md5", "content"});
  }
  world.unanswered = {"sales/salesreport_202401.csv", "sales/salesreport_202402.csv",
                      "sales/salesreport_202404.csv", "sales/salesreport_202405.csv"};

  auto result = world.sync();

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 1u);
  ASSERT_EQ(result->errors.size(), 4u);
  for (const SyncError& error : result->errors) {
    EXPECT_EQ(error.scope, "google_sales");
    EXPECT_NE(error.message.find(": network: "), std::string::npos) << error.message;
  }
}

TEST(GoogleSync, FailedListingStopsOnlyItsPrefix) {
  // A 403 costs only the sales step: one earnings and one installs report are still pushed.
  // Compare the 429 with a long wait, which holds back the later steps too.
  FakeWorld world;
  world.listing_failures["sales%2F"] = answer(403, "no");
  world.listings["earnings/"] = {{"earnings/earnings_202401_1234.csv", "e1", "e1"}};
  world.listings["stats/installs/"] = {{"stats/installs/installs_com.a.app_202401_country.csv", "i", "x"}};
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 2u);
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_EQ(result->errors[0].scope, "google_sales");
  // The body "no" is not JSON, so the explanation after the status cannot have been read from an
  // error message in it.
  EXPECT_TRUE(result->errors[0].message.starts_with("list sales/: 403: the service account can't read"));
  EXPECT_TRUE(world.err().starts_with("  error: list sales/: 403: ")) << world.err();
}

TEST(GoogleSync, FailedInstallsListingIsCollectedAndNoAppsAreLookedUp) {
  // The listing answers 200 with a body that does not parse, which has to count as a failure and
  // not as an empty list. With no package names known, neither the Play API nor the ingest service
  // is contacted.
  FakeWorld world;
  world.listing_failures["stats%2Finstalls%2F"] = answer(200, "not json");
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_EQ(result->errors[0].scope, "google_installs");
  EXPECT_TRUE(result->errors[0].message.starts_with("list stats/installs/: bad JSON: "));
  EXPECT_EQ(world.sent_to(world.google.client.play_base).size(), 0u);
  EXPECT_EQ(world.sent_to(kIngestBase).size(), 0u);
}

TEST(GoogleSync, InstallsAreSortedDecodedAndUploadedAfterTheAppsBatch) {
  FakeWorld world;
  using namespace std::string_literals;
  // The literals are split so that an escape does not swallow the next character, as "\xBF" would
  // take the "b" and "\0" the "2". The s suffix keeps the zero bytes, where a plain literal would
  // end at the first one. The last content is a UTF-16 mark followed by half a surrogate pair,
  // which cannot be decoded.
  world.listings["stats/installs/"] = {
      {"stats/installs/installs_com.b.app_202401_country.csv", "b1", "\xEF\xBB\xBF" "b,1\n"},
      {"stats/installs/installs_com.a.app_202402_country.csv", "a2", "\xFF\xFE" "a\0,\0" "2\0\n\0"s},
      {"stats/installs/installs_com.a.app_202401_country.csv", "a1", "a,1\n"},
      {"stats/installs/installs_com.a.app_202401_overview.csv", "o", "o"},
      {"stats/installs/installs_com.bad.app_202402_country.csv", "x", "\xFF\xFE\x3D\xD8"},
  };
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 3u);
  EXPECT_EQ(result->skipped, 0u);  // installs names are never counted as skipped
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_EQ(result->errors[0],
            (SyncError{"google_installs",
                       "stats/installs/installs_com.bad.app_202402_country.csv: not valid UTF-16"}));
  // The period joins month and package with an encoded colon. Uploads follow the sorted object
  // names, so both com.a.app months go before com.b.app although b is listed first.
  EXPECT_EQ(world.uploaded_periods(),
            (std::vector<std::string>{"google_installs 2024-01%3Acom.a.app", "google_installs 2024-02%3Acom.a.app",
                                      "google_installs 2024-01%3Acom.b.app"}));
  const auto uploads = world.sent_to(std::string(kIngestBase) + "/api/ingest/v1/report?");
  ASSERT_EQ(uploads.size(), 3u);
  // The bodies arrive as UTF-8 without a byte order mark: the UTF-16 file becomes "a,2\n" and the
  // marked UTF-8 file "b,1\n".
  EXPECT_EQ(uploads[0].body, "a,1\n");
  EXPECT_EQ(uploads[1].body, "a,2\n");
  EXPECT_EQ(uploads[2].body, "b,1\n");
  EXPECT_EQ(query_value(uploads[1].url, "filename"), "installs_com.a.app_202402_country.csv");

  // The apps batch (one element per distinct package) comes before the first upload.
  std::size_t batch_at = 0;
  // Zero stands for "not found" in both indexes. That works because the installs listing has to be
  // sent before either request, so neither can be at index 0.
  std::size_t first_upload_at = 0;
  for (std::size_t i = 0; i < world.script->sent.size(); ++i) {
    const std::string& url = world.script->sent[i].url;
    if (url == std::string(kIngestBase) + "/api/ingest/v1/apps") batch_at = i;
    if (first_upload_at == 0 && url.find("/api/ingest/v1/report?") != std::string::npos) first_upload_at = i;
  }
  ASSERT_GT(batch_at, 0u);
  EXPECT_LT(batch_at, first_upload_at);
  const Json batch = Json::parse(world.script->sent[batch_at].body);
  // Five listed objects name three packages. com.bad.app is among them because the batch goes out
  // before its file is downloaded and found to be undecodable.
  ASSERT_EQ(batch["apps"].size(), 3u);
  EXPECT_EQ(batch["apps"][0]["bundle_id"], "com.a.app");
  EXPECT_EQ(batch["apps"][2]["bundle_id"], "com.bad.app");
  EXPECT_NE(world.out().find("  apps: 3 Play apps\n"), std::string::npos) << world.out();
}

TEST(GoogleSync, UnauthorizedUploadStopsEverything) {
  // Unlike the 400 in the collected failures, a 401 ends the sync and comes back as the error of
  // the whole call. The second sales report and the earnings step are not reached.
  FakeWorld world;
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "a", "s1"},
                              {"sales/salesreport_202402.csv", "b", "s2"}};
  world.listings["earnings/"] = {{"earnings/earnings_202401_1234.csv", "e1", "e1"}};
  world.upload_status["2024-01"] = 401;
  auto result = world.sync();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_TRUE(world.script->sent.back().url.starts_with(kIngestBase));
  EXPECT_EQ(world.sent_to(kIngestBase).size(), 1u);
  EXPECT_EQ(world.sent_to(kObjectsBase).size(), 2u);  // the sales listing and one download
  EXPECT_TRUE(world.state.pushed_files.empty());
  // Nothing is printed for this error; the caller learns of it from the returned value alone.
  EXPECT_EQ(world.out(), "");
  EXPECT_EQ(world.err(), "");
}

TEST(GoogleSync, UnauthorizedAppsBatchStopsBeforeInstallsUploads) {
  FakeWorld world;
  world.listings["stats/installs/"] = {{"stats/installs/installs_com.a.app_202401_country.csv", "a", "a"}};
  // Overrides only the apps batch and passes the rest on to the world's own answers.
  world.script->respond = [&world](const SentRequest& request) {
    if (request.url.ends_with("/api/ingest/v1/apps")) return answer(401, "");
    return world.respond(request);
  };
  auto result = world.sync();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_unauthorized());
  // The installs listing was sent but no object was downloaded, so the batch has to succeed before
  // the first download and not just before the first upload.
  EXPECT_EQ(world.sent_to(kObjectsBase + "/").size(), 0u);
}

TEST(GoogleSync, SavesTheStateAfterEveryUpload) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "state.json").string();
  FakeWorld world;
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "a", "s1"},
                              {"sales/salesreport_202402.csv", "b", "s2"}};
  std::vector<std::size_t> saved_entries;
  // Reads the state file from inside the fake service, at the moment each download arrives. Saving
  // only at the end of the run would give 0 and 0 instead of 0 and 1.
  world.script->respond = [&](const SentRequest& request) {
    if (request.url.starts_with(kObjectsBase + "/")) {
      saved_entries.push_back(load_state(world.google.test.env, path).pushed_files.size());
    }
    return world.respond(request);
  };
  auto result = world.sync(path);
  ASSERT_TRUE(result.has_value());
  // Each download finds the entries of every earlier upload already on disk.
  EXPECT_EQ(saved_entries, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(load_state(world.google.test.env, path), world.state);
}

TEST(GoogleSync, StateSaveFailureIsAWarningOnly) {
  testing::TempDir dir;
  // A regular file used as the parent directory makes the state path impossible to create.
  const std::string blocker = dir.write("file", "x");
  FakeWorld world;
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "a", "s1"}};
  auto result = world.sync(blocker + "/state.json");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pushed, 1u);
  EXPECT_TRUE(result->errors.empty());
  EXPECT_TRUE(world.err().starts_with("warning: state")) << world.err();
  // The entry is kept in memory although it could not be written, and the failed save is not among
  // the errors of the result.
  EXPECT_EQ(world.state.pushed_files.count(key_of("sales/salesreport_202401.csv")), 1u);
}

TEST(GoogleSync, DryRunRecorderAnswerShowsInTheLines) {
  testing::TempDir dir;
  FakeWorld world;
  auto recorder = open_dry_run(world.google.test.env, (dir.path() / "tallyhaven-dry-run").string());
  ASSERT_TRUE(recorder.has_value()) << recorder.error();
  // Has to happen before sync(), which passes this member on. Uploads then go to the recorder and
  // no longer to ingest_answer().
  world.ingest = std::move(*recorder);
  world.listings["sales/"] = {{"sales/salesreport_202401.csv", "a", "s1"}};
  auto result = world.sync();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(world.out(), "  sales/salesreport_202401.csv \u2192 google_sales 2024-01: dry_run\n");
  // A dry run still updates the state in memory; sync() was called without a path, so the entry is
  // not saved to a file.
  EXPECT_EQ(world.state.pushed_files[key_of("sales/salesreport_202401.csv")], "a");
}

}  // namespace
}  // namespace tallyhaven
