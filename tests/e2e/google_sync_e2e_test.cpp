// `google sync` end to end: the real program against local HTTPS servers
// standing in for Google's token endpoint, Cloud Storage, the Play Developer
// API and the ingest service.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "base/json_text.h"
#include "files/report_fixtures.h"
#include "support/e2e_env.h"
#include "support/https_server.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using namespace std::string_literals;
using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RecordedRequest;
using testing::RunResult;
using testing::TestKey;

const std::string kBucket = "pubsite_prod_rev_0123";
const std::string kObjectsPath = "/storage/v1/b/" + kBucket + "/o";
// Used twice: SetUp appends it to the Play server's URL, and serve_play_app scripts its answers
// under it. If the two differed, the lookups would miss every scripted answer.
const std::string kPlayPath = "/androidpublisher/v3/applications";
// The token endpoint hands this out, and the first test expects it back as the bearer token on
// every storage request.
const std::string kAccessToken = "ya29.e2e-access-token";
const std::string kUnauthorized =
    "TallyHaven answered 401: the ingest token was revoked or is wrong. Create a new collector token in "
    "TallyHaven \u2192 Settings \u2192 Connections and put it in the config.";
// Ends in a blank because the server's own message follows directly, as in "...to apply).
// Permission denied on bucket".
const std::string kHint403 =
    "403: the service account can't read gs://" + kBucket +
    " \u2014 in Play Console \u2192 Users and permissions, give it \"View financial data\" (it can take up "
    "to 24 h to apply). ";

// These texts are both what the bucket serves and what the ingest server must receive, so one
// constant fixes both ends. kSales02 is served inside a zip, and kInstallsMyAppUtf8 as UTF-16LE.
const std::string kSales01 = "Order Number,Order Charged Date,Product ID\nGPA.1,2024-01-03,com.my_app\n";
const std::string kSales02 = "Order Number,Order Charged Date,Product ID\nGPA.2,2024-02-09,com.my_app\n";
const std::string kEarnings01 = "Description,Transaction Date,Amount (Merchant Currency)\nGPA.1,Jan 3,0.99\n";
const std::string kInstallsExample = "Date,Package Name,Country,Daily Device Installs\n2023-12-01,com.example.app,DE,4\n";
// The one non-ASCII character makes the conversion visible: its UTF-16 unit has a low byte above
// 0x7F, so merely dropping the zero bytes would not give this text back.
const std::string kInstallsMyAppUtf8 = "Date,Package Name,Country,Daily Device Installs\n2024-01-01,com.my_app,FR,\u00e9\n";

// The UTF-16LE form, with its byte order mark, that Play Console writes.
std::string utf16le_with_bom(const std::string& ascii_and_e_acute) {
  std::string out = "\xFF\xFE"s;
  for (std::size_t i = 0; i < ascii_and_e_acute.size(); ++i) {
    // The input is UTF-8, where this letter takes two bytes, so the match covers two and the extra
    // ++i steps over the second. Other non-ASCII characters are not handled: each of their bytes
    // would become a unit of its own.
    if (ascii_and_e_acute.compare(i, 2, "\u00e9") == 0) {
      // U+00E9 in little-endian order is E9 00. The `s` suffix matters: as a plain C string the
      // literal would end at the zero byte, and the high half of the unit would be lost.
      out += "\xE9\0"s;
      ++i;
    } else {
      out += ascii_and_e_acute[i];
      out += '\0';
    }
  }
  return out;
}

// One page of a Cloud Storage object listing. An object given without a checksum gets no md5Hash
// field at all, and nextPageToken appears only when another page follows. The size is always
// "100", whatever the served object's real length.
std::string listing(const std::vector<std::pair<std::string, std::string>>& objects,
                    const std::string& next_page = "") {
  Json items = Json::array();
  for (const auto& [name, md5] : objects) {
    Json item = {{"name", name}, {"size", "100"}};
    if (!md5.empty()) item["md5Hash"] = md5;
    items.push_back(item);
  }
  Json page = {{"items", items}};
  if (!next_page.empty()) page["nextPageToken"] = next_page;
  return compact_json(page);
}

// The raw request target of a listing call. The arguments must already be percent-encoded, as in
// "sales%2F" and "page%2F2", and since tests compare the whole string, the order of the query
// parameters counts too.
std::string listing_target(const std::string& encoded_prefix, const std::string& page_token = "") {
  std::string target = kObjectsPath + "?prefix=" + encoded_prefix +
                       "&maxResults=1000&fields=items(name,md5Hash,size),nextPageToken";
  if (!page_token.empty()) target += "&pageToken=" + page_token;
  return target;
}

// The entry expected in the apps upload. The package name fills three fields; name and version are
// Json rather than strings so that a missing version can be passed as null.
Json app(const std::string& package, const Json& name, const Json& version) {
  return {{"bundle_id", package}, {"current_version", version}, {"external_id", package},
          {"name", name},         {"platform", "android"},      {"sku", package}};
}

// Runs the program against four local servers. SetUp scripts a complete successful sync; a test
// then scripts again just the paths it wants to behave differently, calls sync(), and reads the
// result from the output, the servers' recorded requests and the state file. A single scripted
// answer keeps serving repeated requests, whereas a list is used up in order.
class GoogleSyncE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token_uri here lies under the reserved .invalid domain, which never resolves. A token
    // can therefore only come from the token_url set in the config, which points to oauth_.
    Json key_file = {{"type", "service_account"},
                {"client_email", "collector@example-project.iam.gserviceaccount.com"},
                {"private_key", key().pkcs8_pem()},
                {"token_uri", "https://oauth2.invalid/token"}};
    env_.write_home_file("keys/service-account.json", pretty_json(key_file));
    write_config("gs://" + kBucket + "/");
    // The Play base address comes from the environment, unlike the storage and token addresses,
    // which write_config puts into the config file.
    env_.set_env("TALLYHAVEN_TEST_PLAY_BASE", play_.url() + kPlayPath);
    oauth_.script("POST", "/token",
                  {json_answer(200, R"({"access_token":")" + kAccessToken +
                                        R"(","expires_in":3599,"token_type":"Bearer"})")});
    // One prefix answer covers reports, apps and heartbeat. Tests that need a different heartbeat
    // answer script that exact path, which wins over the prefix.
    ingest_.script_prefix("POST", "/api/ingest/v1/", {json_answer(200, R"({"status":"stored"})")});
    serve_bucket();
    // The values need work before they match the expected upload: the default language en-US
    // selects the second listing, "  Example App " loses its outer blanks, and "1.4.2 (120)"
    // becomes "1.4.2". The last raw string uses the delimiter `j` because its text contains `)"`,
    // which would end an ordinary one.
    serve_play_app("com.example.app", R"({"defaultLanguage":"en-US"})",
                   R"({"listings":[{"language":"de-DE","title":"Beispiel"},)"
                   R"({"language":"en-US","title":"  Example App "}]})",
                   R"({"tracks":[{"track":"production","releases":[{"status":"completed",)"
                   R"j("name":"1.4.2 (120)"}]}]})j");
    // The opposite case: no default language, so the only listing supplies the name, and a release
    // on the beta track alone, so the version is expected to be null.
    serve_play_app("com.my_app", "{}", R"({"listings":[{"language":"fr-FR","title":"Mon appli"}]})",
                   R"({"tracks":[{"track":"beta","releases":[{"status":"completed","name":"2.0"}]}]})");
  }

  // Replaces the whole config file, so a test can call it again after SetUp to change the bucket.
  // The value goes between quotes unescaped and must not contain a quote or a backslash.
  void write_config(const std::string& bucket) {
    env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"ingest-token-1\"\n[google]\n"
                      "service_account = \"~/keys/service-account.json\"\n"
                      "bucket = \"" + bucket + "\"\n"
                      "api_base = \"" + storage_.url() + "/storage/v1\"\n"
                      "token_url = \"" + oauth_.url() + "/token\"\n");
  }

  // The listing answers in the order the program asks: two sales pages,
  // earnings, installs.
  void serve_listings(testing::Answer sales_first) {
    // Every listing request has the same path and differs only in its query, so answers are
    // matched by position, not by prefix. The installs arrive out of order, 2024-01 before
    // 2023-12, while the tests expect uploads by period. The overview file must not be downloaded.
    storage_.script("GET", kObjectsPath,
                    {std::move(sales_first),
                     json_answer(200, listing({{"sales/salesreport_202401.csv", ""}})),
                     json_answer(200, listing({{"earnings/earnings_202401_1234567890.csv", "ZWFybjE="}})),
                     json_answer(200, listing({{"stats/installs/installs_com.my_app_202401_country.csv", "aW5zMQ=="},
                                               {"stats/installs/installs_com.example.app_202401_overview.csv", "b3Y="},
                                               {"stats/installs/installs_com.example.app_202312_country.csv", "aW5zMA=="}}))});
  }

  void serve_bucket() {
    // Page one holds February and page two January, yet January must be uploaded first, so both
    // pages have to be read before any upload. The slash in "page/2" checks that the token is
    // encoded when it is sent back.
    serve_listings(json_answer(200, listing({{"sales/salesreport_202402.zip", "c2FsZXMy"}, {"sales/README.txt", "cmVhZA=="}},
                                            "page/2")));
    const std::string zip = testing::zip_bytes({{"salesreport_202402.csv", kSales02}});
    serve_object("sales/salesreport_202401.csv", kSales01);
    serve_object("sales/salesreport_202402.zip", zip);
    serve_object("earnings/earnings_202401_1234567890.csv", kEarnings01);
    serve_object("stats/installs/installs_com.my_app_202401_country.csv", utf16le_with_bom(kInstallsMyAppUtf8));
    serve_object("stats/installs/installs_com.example.app_202312_country.csv", kInstallsExample);
  }

  // The name is given with plain slashes although the program requests it as `sales%2F...`:
  // scripts are matched against the decoded path, while `target` keeps the encoded form.
  void serve_object(const std::string& name, const std::string& bytes) {
    storage_.script("GET", kObjectsPath + "/" + name, {answer(200, bytes, {{"Content-Type", "application/octet-stream"}})});
  }

  // Scripts the life of one Play edit: POST opens it and returns an id, three GETs read below that
  // id, and DELETE closes it. The id contains the package name, so the closing requests of two
  // apps can be counted apart.
  void serve_play_app(const std::string& package, const std::string& details, const std::string& listings,
                      const std::string& tracks) {
    const std::string app_path = kPlayPath + "/" + package;
    const std::string edit = app_path + "/edits/edit-" + package;
    play_.script("POST", app_path + "/edits", {json_answer(200, R"({"id":"edit-)" + package + R"("})")});
    play_.script("GET", edit + "/details", {json_answer(200, details)});
    play_.script("GET", edit + "/listings", {json_answer(200, listings)});
    play_.script("GET", edit + "/tracks", {json_answer(200, tracks)});
    play_.script("DELETE", edit, {answer(204)});
  }

  // Runs `google sync` to its end, with `extra` placed after the subcommand. Calling it twice in
  // one test keeps the same home directory, so the second run sees the state the first one saved.
  RunResult sync(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"google", "sync"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env_.run(args);
  }

  // Storage requests other than listings, in the order received. The comparison works because
  // `path` leaves out the query string.
  std::vector<RecordedRequest> downloads() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : storage_.requests()) {
      if (r.path != kObjectsPath) found.push_back(r);
    }
    return found;
  }

  // Method and full target, query included, in the order received, so comparing the list checks
  // the sequence of uploads as well as their parameters.
  std::vector<std::string> ingest_targets() const {
    std::vector<std::string> targets;
    for (const RecordedRequest& r : ingest_.requests()) targets.push_back(r.method + " " + r.target);
    return targets;
  }

  // Expects exactly one heartbeat since the requests were last cleared. It uses EXPECT because
  // ASSERT needs a function returning void; with no heartbeat it returns null, so the test fails
  // instead of indexing an empty vector.
  Json heartbeat() const {
    auto beats = ingest_.requests_to("POST", "/api/ingest/v1/heartbeat");
    EXPECT_EQ(beats.size(), 1u);
    return beats.empty() ? Json() : Json::parse(beats[0].body);
  }

  Json pushed_files() const {
    auto text = testing::read_whole_file(env_.state_path());
    EXPECT_TRUE(text.has_value());
    return text ? Json::parse(*text).value("pushed_files", Json()) : Json();
  }

  // One key for the whole test program: making it takes a moment.
  static const TestKey& key() {
    static const TestKey made = TestKey::rsa(2048);
    return made;
  }
  // Separate servers keep separate request logs and connection counts, which the per-service
  // checks rely on. GoogleTest builds a new fixture for each test, so nothing carries over between
  // tests.
  HttpsServer oauth_;
  HttpsServer storage_;
  HttpsServer play_;
  HttpsServer ingest_;
  E2eEnv env_;
};

// Reports come sorted by period within their kind, and the apps line stands between earnings and
// installs. The 5 pushed are two sales, one earnings and two installs files. README.txt and the
// overview file are both left alone, yet only one is counted as skipped.
const std::string kFirstRunOut =
    "  sales/salesreport_202401.csv \u2192 google_sales 2024-01: stored\n"
    "  sales/salesreport_202402.zip \u2192 google_sales 2024-02: stored\n"
    "  earnings/earnings_202401_1234567890.csv \u2192 google_earnings 2024-01: stored\n"
    "  apps: 2 Play apps\n"
    "  stats/installs/installs_com.example.app_202312_country.csv \u2192 google_installs "
    "2023-12:com.example.app: stored\n"
    "  stats/installs/installs_com.my_app_202401_country.csv \u2192 google_installs 2024-01:com.my_app: stored\n"
    "done: google reports pushed 5 \u00b7 unchanged 0 \u00b7 skipped 1 \u00b7 errors 0\n";

TEST_F(GoogleSyncE2e, FirstSyncUploadsEveryReportTheAppsAndTheHeartbeat) {
  RunResult r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kFirstRunOut);

  // One token request has to serve the listings, the downloads and the Play lookups. ASSERT is
  // used for sizes where later lines index into the vector.
  ASSERT_EQ(oauth_.requests().size(), 1u);
  auto listings = storage_.requests_to("GET", kObjectsPath);
  ASSERT_EQ(listings.size(), 4u);
  EXPECT_EQ(listings[0].target, listing_target("sales%2F"));
  EXPECT_EQ(listings[1].target, listing_target("sales%2F", "page%2F2"));
  EXPECT_EQ(listings[2].target, listing_target("earnings%2F"));
  EXPECT_EQ(listings[3].target, listing_target("stats%2Finstalls%2F"));
  std::vector<std::string> fetched;
  for (const RecordedRequest& d : downloads()) fetched.push_back(d.target);
  EXPECT_EQ(fetched, (std::vector<std::string>{
                         kObjectsPath + "/sales%2Fsalesreport_202401.csv?alt=media",
                         kObjectsPath + "/sales%2Fsalesreport_202402.zip?alt=media",
                         kObjectsPath + "/earnings%2Fearnings_202401_1234567890.csv?alt=media",
                         kObjectsPath + "/stats%2Finstalls%2Finstalls_com.example.app_202312_country.csv?alt=media",
                         kObjectsPath + "/stats%2Finstalls%2Finstalls_com.my_app_202401_country.csv?alt=media"}));
  for (const RecordedRequest& s : storage_.requests()) {
    EXPECT_EQ(s.header("Authorization"), "Bearer " + kAccessToken) << s.target;
  }

  // The zip is uploaded under the name of the CSV inside it, and the colon in an installs period
  // is sent as %3A.
  EXPECT_EQ(ingest_targets(),
            (std::vector<std::string>{
                "POST /api/ingest/v1/report?kind=google_sales&period=2024-01&filename=salesreport_202401.csv",
                "POST /api/ingest/v1/report?kind=google_sales&period=2024-02&filename=salesreport_202402.csv",
                "POST /api/ingest/v1/report?kind=google_earnings&period=2024-01&filename=earnings_202401_1234567890.csv",
                "POST /api/ingest/v1/apps",
                "POST /api/ingest/v1/report?kind=google_installs&period=2023-12%3Acom.example.app"
                "&filename=installs_com.example.app_202312_country.csv",
                "POST /api/ingest/v1/report?kind=google_installs&period=2024-01%3Acom.my_app"
                "&filename=installs_com.my_app_202401_country.csv",
                "POST /api/ingest/v1/heartbeat"}));
  auto sent = ingest_.requests();
  ASSERT_EQ(sent.size(), 7u);
  const std::vector<std::string> bodies = {kSales01, kSales02, kEarnings01};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].body, bodies[i]) << i;
  // Index 3 is the apps upload, so the two installs bodies are at 4 and 5.
  EXPECT_EQ(sent[4].body, kInstallsExample);
  EXPECT_EQ(sent[5].body, kInstallsMyAppUtf8);  // UTF-16LE with BOM became UTF-8 without one
  // Skips 3 and 6, the apps and heartbeat uploads, whose bodies are JSON rather than CSV.
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_EQ(sent[i].header("Content-Type"), "text/csv; charset=utf-8") << i;
    EXPECT_EQ(sent[i].header("Authorization"), "Bearer ingest-token-1") << i;
  }
  const Json apps = {{"apps", Json::array({app("com.example.app", "Example App", "1.4.2"),
                                           app("com.my_app", "Mon appli", nullptr)})}};
  // Compared as text, so the formatting of the JSON is checked along with its content.
  EXPECT_EQ(sent[3].body, pretty_json(apps));
  EXPECT_EQ(sent[6].body, pretty_json(Json{{"collector_version", "0.2.0"}, {"errors", Json::array()}, {"ok", true}}));

  // Every edit that was opened was closed again.
  EXPECT_EQ(play_.requests_to("DELETE", kPlayPath + "/com.example.app/edits/edit-com.example.app").size(), 1u);
  EXPECT_EQ(play_.requests_to("DELETE", kPlayPath + "/com.my_app/edits/edit-com.my_app").size(), 1u);

  const Json files = pushed_files();
  // The January sales file was listed without an md5Hash and is recorded with an empty value. That
  // entry is what makes the next test download it again.
  EXPECT_EQ(files, (Json{{"gs://" + kBucket + "/sales/salesreport_202401.csv", ""},
                         {"gs://" + kBucket + "/sales/salesreport_202402.zip", "c2FsZXMy"},
                         {"gs://" + kBucket + "/earnings/earnings_202401_1234567890.csv", "ZWFybjE="},
                         {"gs://" + kBucket + "/stats/installs/installs_com.example.app_202312_country.csv", "aW5zMA=="},
                         {"gs://" + kBucket + "/stats/installs/installs_com.my_app_202401_country.csv", "aW5zMQ=="}}));

  // One connection per service for the whole run.
  EXPECT_EQ(oauth_.connection_count(), 1);
  // Checks that connections are reused: storage alone answers four listings and five downloads
  // over one.
  EXPECT_EQ(storage_.connection_count(), 1);
  EXPECT_EQ(play_.connection_count(), 1);
  EXPECT_EQ(ingest_.connection_count(), 1);
}

// An object can be passed over only when its listed md5 equals the recorded one. Four reports
// match; the January sales file has no md5 to compare, so it is fetched and pushed every time. The
// apps and the heartbeat are sent again regardless.
TEST_F(GoogleSyncE2e, SecondSyncDownloadsOnlyTheReportWithoutMd5) {
  ASSERT_EQ(sync().status, 0);
  storage_.clear_requests();
  ingest_.clear_requests();
  // The first run used up the four listing answers, so they have to be scripted again. The Play
  // and token answers are single ones and still serve.
  serve_bucket();
  RunResult r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  sales/salesreport_202401.csv \u2192 google_sales 2024-01: stored\n"
            "  apps: 2 Play apps\n"
            "done: google reports pushed 1 \u00b7 unchanged 4 \u00b7 skipped 1 \u00b7 errors 0\n");
  EXPECT_EQ(storage_.requests_to("GET", kObjectsPath).size(), 4u);
  auto fetched = downloads();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target, kObjectsPath + "/sales%2Fsalesreport_202401.csv?alt=media");
  EXPECT_EQ(ingest_targets(),
            (std::vector<std::string>{
                "POST /api/ingest/v1/report?kind=google_sales&period=2024-01&filename=salesreport_202401.csv",
                "POST /api/ingest/v1/apps", "POST /api/ingest/v1/heartbeat"}));
}

// Only the zip's listed md5 changes. Pushed 2 is the zip plus the January file without an md5;
// unchanged 3 is the earnings file and both installs files.
TEST_F(GoogleSyncE2e, ChangedMd5IsPushedAgainAndItsEntryReplaced) {
  ASSERT_EQ(sync().status, 0);
  ingest_.clear_requests();
  serve_listings(json_answer(200, listing({{"sales/salesreport_202402.zip", "bmV3"}, {"sales/README.txt", "cmVhZA=="}},
                                          "page/2")));
  RunResult r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  sales/salesreport_202402.zip \u2192 google_sales 2024-02: stored\n"), std::string::npos);
  EXPECT_NE(r.out.find("done: google reports pushed 2 \u00b7 unchanged 3 \u00b7"), std::string::npos) << r.out;
  EXPECT_EQ(pushed_files()["gs://" + kBucket + "/sales/salesreport_202402.zip"], "bmV3");
}

TEST_F(GoogleSyncE2e, FailedSalesListingStillLetsEarningsAndInstallsRun) {
  // The 403 answers the first sales page, so no second page is asked for and the next two answers
  // go to earnings and installs.
  storage_.script("GET", kObjectsPath,
                  {json_answer(403, R"({"error":{"code":403,"message":"Permission denied on bucket"}})"),
                   json_answer(200, listing({{"earnings/earnings_202401_1234567890.csv", "ZWFybjE="}})),
                   json_answer(200, listing({{"stats/installs/installs_com.my_app_202401_country.csv", "aW5zMQ=="}}))});
  RunResult r = sync();
  EXPECT_EQ(r.status, 1);
  const std::string message = "list sales/: " + kHint403 + "Permission denied on bucket";
  EXPECT_EQ(r.err, "  error: " + message + "\n");
  // The app count is 1 because packages are taken from the installs files listed, and only
  // com.my_app appears there.
  EXPECT_EQ(r.out,
            "  earnings/earnings_202401_1234567890.csv \u2192 google_earnings 2024-01: stored\n"
            "  apps: 1 Play apps\n"
            "  stats/installs/installs_com.my_app_202401_country.csv \u2192 google_installs 2024-01:com.my_app: stored\n"
            "done: google reports pushed 2 \u00b7 unchanged 0 \u00b7 skipped 0 \u00b7 errors 1\n");
  // A failed listing does not suppress the heartbeat: it carries the same message as standard
  // error, without the "  error: " prefix, along with the kind of report concerned.
  EXPECT_EQ(heartbeat(), (Json{{"collector_version", "0.2.0"},
                               {"errors", Json::array({Json{{"message", message}, {"scope", "google_sales"}}})},
                               {"ok", false}}));
}

// A refused Play lookup is a note, not an error: the exit status stays 0 and the heartbeat says
// ok. The package is missing from the apps upload instead of being sent without a name.
TEST_F(GoogleSyncE2e, PlayLookupRefusedForOnePackageLeavesItOutOfTheBatch) {
  play_.script("POST", kPlayPath + "/com.example.app/edits",
               {json_answer(403, R"({"error":{"code":403,"message":"The caller does not have permission"}})")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  note: app names from the Play Developer API unavailable for some apps (403: The caller "
                       "does not have permission); package names are used\n  apps: 1 Play apps\n"),
            std::string::npos)
      << r.out;
  auto batches = ingest_.requests_to("POST", "/api/ingest/v1/apps");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].body, pretty_json(Json{{"apps", Json::array({app("com.my_app", "Mon appli", nullptr)})}}));
  // The refused package's installs are still uploaded.
  EXPECT_EQ(ingest_.requests_to("POST", "/api/ingest/v1/report").size(), 5u);
  EXPECT_TRUE(heartbeat()["ok"].get<bool>());
}

TEST_F(GoogleSyncE2e, RefusedTokenOnTheFirstUploadStopsTheRun) {
  // Replaces the prefix answer from SetUp, so a heartbeat would be refused as well. The single
  // ingest request expected below shows that none is attempted after a 401.
  ingest_.script_prefix("POST", "/api/ingest/v1/", {answer(401, "")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + kUnauthorized + "\n");
  EXPECT_EQ(ingest_.requests().size(), 1u);
  EXPECT_EQ(storage_.requests_to("GET", kObjectsPath).size(), 2u);  // the two sales pages
  // The second object's download was in flight while the first uploaded:
  // it is dropped, and nothing of it is recorded.
  EXPECT_EQ(downloads().size(), 2u);
  // Sales uploads come before the app lookups, so the run ends before the Play server is
  // contacted.
  EXPECT_TRUE(play_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
}

// The name is rejected for its capitals before any token or listing is requested. The server and
// token settings are still usable, so the error reaches the ingest service in a heartbeat, filed
// under google_sales.
TEST_F(GoogleSyncE2e, BadBucketIsReportedInTheHeartbeat) {
  write_config("My-Bucket");
  RunResult r = sync();
  EXPECT_EQ(r.status, 2);
  const std::string message =
      "google: `My-Bucket` is not a Cloud Storage bucket name (Play Console \u2192 Download reports \u2192 Copy "
      "Cloud Storage URI)";
  EXPECT_EQ(r.err, "error: " + message + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(heartbeat(), (Json{{"collector_version", "0.2.0"},
                               {"errors", Json::array({Json{{"message", message}, {"scope", "google_sales"}}})},
                               {"ok", false}}));
  EXPECT_EQ(ingest_.requests().size(), 1u);
  EXPECT_TRUE(oauth_.requests().empty());
  EXPECT_TRUE(storage_.requests().empty());
}

TEST_F(GoogleSyncE2e, BadBucketInADryRunSendsAndRecordsNoHeartbeat) {
  // Two characters, below the minimum of three for a bucket name.
  write_config("ab");
  RunResult r = sync({"--dry-run"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "error: google: `ab` is not a Cloud Storage bucket name (Play Console \u2192 Download reports "
            "\u2192 Copy Cloud Storage URI)\n");
  EXPECT_EQ(r.out.find("done:"), std::string::npos) << r.out;
  EXPECT_TRUE(ingest_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(env_.work() / "tallyhaven-dry-run" / "heartbeat.json"));
  auto log = testing::read_whole_file((env_.work() / "tallyhaven-dry-run" / "requests.jsonl").string());
  // The log need not exist here, since nothing was uploaded; an absent file counts as empty and
  // passes.
  EXPECT_EQ(log.value_or("").find("heartbeat"), std::string::npos);
}

TEST_F(GoogleSyncE2e, BadBucketWhoseHeartbeatIsRefusedEndsWithTheRefusal) {
  // A scheme with no name after it. Both errors are printed, the bucket first, but the exit status
  // is 3 for the refused token rather than 2 for the config.
  write_config("gs://");
  ingest_.script("POST", "/api/ingest/v1/heartbeat", {answer(401, "")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "error: google: `gs://` is not a Cloud Storage bucket name (Play Console \u2192 Download reports "
            "\u2192 Copy Cloud Storage URI)\nerror: " + kUnauthorized + "\n");
  EXPECT_FALSE(std::filesystem::exists(env_.state_path()));
}

TEST_F(GoogleSyncE2e, EveryCollectedErrorIsCountedAndReportedInOrder) {
  // One answer for each prefix, since a failed first page ends that listing: 403 for sales, 404
  // for earnings and unparsable text for installs.
  storage_.script("GET", kObjectsPath,
                  {json_answer(403, R"({"error":{"message":"denied"}})"),
                   json_answer(404, R"({"error":{"message":"No such bucket"}})"), answer(200, "not json")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 1);
  // There is no apps line: without an installs listing no package is known, so the Play server is
  // not asked either.
  EXPECT_EQ(r.out, "done: google reports pushed 0 \u00b7 unchanged 0 \u00b7 skipped 0 \u00b7 errors 3\n");
  const Json beat = heartbeat();
  ASSERT_EQ(beat["errors"].size(), 3u) << beat.dump();
  EXPECT_EQ(beat["errors"][0], (Json{{"message", "list sales/: " + kHint403 + "denied"}, {"scope", "google_sales"}}));
  EXPECT_EQ(beat["errors"][1],
            (Json{{"message", "list earnings/: 404: bucket gs://" + kBucket +
                                  " not found \u2014 copy the Cloud Storage URI from Play Console \u2192 Download "
                                  "reports. No such bucket"},
                  {"scope", "google_earnings"}}));
  EXPECT_EQ(beat["errors"][2]["scope"], "google_installs");
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(beat["errors"][2]["message"].get<std::string>().starts_with("list stats/installs/: bad JSON: "));
  EXPECT_FALSE(beat["ok"].get<bool>());
  EXPECT_TRUE(play_.requests().empty());
  EXPECT_EQ(ingest_.requests().size(), 1u);  // the heartbeat only
}

// A 400 ends with status 1, unlike the 401 cases, which end with 3. The reports were uploaded
// before the heartbeat, so their five state entries remain.
TEST_F(GoogleSyncE2e, HeartbeatRefusedWithAMessageIsAnErrorWithoutSummary) {
  ingest_.script("POST", "/api/ingest/v1/heartbeat", {json_answer(400, R"({"error":"bad heartbeat"})")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("done:"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("error: POST /api/ingest/v1/heartbeat: HTTP 400")) << r.err;
  EXPECT_EQ(pushed_files().size(), 5u);
}

// Also a config error with status 2, but unlike a bad bucket name it sends no heartbeat.
TEST_F(GoogleSyncE2e, NoGoogleSectionIsRejected) {
  env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"ingest-token-1\"\n");
  RunResult r = sync();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: config: no [google] section (service_account, bucket)\n");
  EXPECT_TRUE(ingest_.requests().empty());
}

TEST_F(GoogleSyncE2e, RefusedHeartbeatAfterASuccessfulSyncEndsWithoutSummary) {
  ingest_.script("POST", "/api/ingest/v1/heartbeat", {answer(401, "")});
  RunResult r = sync();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.find("done:"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "error: " + kUnauthorized + "\n");
  EXPECT_EQ(pushed_files().size(), 5u);  // what was pushed stays recorded
}

TEST_F(GoogleSyncE2e, DryRunRecordsTheUploadsButNoHeartbeatAndLeavesTheStateAlone) {
  // Records the earnings file with the md5 it will be listed with, so it counts as unchanged. The
  // last check compares the state file with this text byte for byte, so even rewriting it in
  // another layout would fail.
  const std::string before = "{\n  \"pushed_files\": {\n    \"gs://" + kBucket +
                             "/earnings/earnings_202401_1234567890.csv\": \"ZWFybjE=\"\n  }\n}";
  env_.write_home_file(".local/share/tallyhaven/collector-state.json", before);
  // The sales listing uses up three of these before it gives up, and the fourth answer then goes
  // to earnings. Retry-After 0 keeps the retries from slowing the test.
  const testing::Answer busy = answer(500, R"({"error":{"message":"backend"}})",
                                      {{"Content-Type", "application/json"}, {"Retry-After", "0"}});
  storage_.script("GET", kObjectsPath,
                  {busy, busy, busy,
                   json_answer(200, listing({{"earnings/earnings_202401_1234567890.csv", "ZWFybjE="}})),
                   json_answer(200, listing({{"stats/installs/installs_com.my_app_202401_country.csv", "aW5zMQ=="}}))});
  RunResult r = sync({"--dry-run"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "  error: list sales/: 500: backend\n");
  // Pushed 1 is the installs file, unchanged 1 the earnings file, and the error is the sales
  // listing. A dry run still reads from Google; only the uploads are withheld.
  EXPECT_TRUE(r.out.ends_with(
      "  stats/installs/installs_com.my_app_202401_country.csv \u2192 google_installs 2024-01:com.my_app: dry_run\n"
      "done: google reports pushed 1 \u00b7 unchanged 1 \u00b7 skipped 0 \u00b7 errors 1\n"))
      << r.out;
  EXPECT_TRUE(ingest_.requests().empty());
  auto log = testing::read_whole_file((env_.work() / "tallyhaven-dry-run" / "requests.jsonl").string());
  // The log must exist this time, and the lines below dereference it, so the test stops here if it
  // does not.
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("/api/ingest/v1/report"), std::string::npos) << *log;
  EXPECT_NE(log->find("/api/ingest/v1/apps"), std::string::npos) << *log;
  EXPECT_EQ(log->find("heartbeat"), std::string::npos) << *log;
  EXPECT_EQ(testing::read_whole_file(env_.state_path()).value_or(""), before);
}

}  // namespace
}  // namespace tallyhaven
