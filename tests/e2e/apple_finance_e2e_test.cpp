// `apple finance` end to end: the real program against local HTTPS servers
// standing in for App Store Connect and the ingest service.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/file_bytes.h"
#include "base/json_text.h"
#include "support/e2e_env.h"
#include "support/https_server.h"
#include "support/p8_keys.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::E2eEnv;
using testing::HttpsServer;
using testing::json_answer;
using testing::RunResult;
using testing::TestKey;

// The text is 103 bytes long, 61 for the header line and 42 for the row, so success lines print
// "103 bytes". The row leaves UPC and ISRC/ISBN empty, and uploads must keep those adjacent tabs.
const std::string kReport =
    "Start Date\tEnd Date\tUPC\tISRC/ISBN\tVendor Identifier\tQuantity\n"
    "10/27/2024\t11/30/2024\t\t\tcom.example.app\t3\n";
// Scripted answers are keyed by path alone; the query string is checked separately through
// finance_target.
const std::string kFinancePath = "/v1/financeReports";
const std::string kUploadPath = "/api/ingest/v1/report";

// Tests compare the whole target as text, so both the parameter order and the unescaped brackets
// matter. Pass the region in upper case, as the program is expected to send it.
std::string finance_target(const std::string& region) {
  return "/v1/financeReports?filter[regionCode]=" + region +
         "&filter[reportDate]=2024-11&filter[reportType]=FINANCIAL&filter[vendorNumber]=85012345";
}

// Runs the program with its own home folder against two local servers, one for the report and one
// for the upload. GoogleTest builds a new fixture for each test, so recorded requests start empty.
// The exit statuses expected here are 0 for success, 1 for a failed fetch or upload, 2 for an
// unusable configuration or key, and 3 for a refused ingest token.
class AppleFinanceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_home_file("keys/AuthKey_KEY1234567.p8", key_.pkcs8_pem());
    write_config("~/keys/AuthKey_KEY1234567.p8");
  }

  // The spaces around key_id and the "//" after api_base are deliberate: the token header must
  // still say "KEY1234567" and the request target must still begin with a single slash. The key
  // path goes into a TOML basic string unescaped, so it must hold no quotes or backslashes.
  void write_config(const std::string& key_path, bool with_token = true) {
    std::string toml = "server = \"" + ingest_.url() + "\"\n";
    if (with_token) toml += "token = \"ingest-token-1\"\n";
    toml +=
        "[apple]\n"
        "key_id = \" KEY1234567 \"\n"
        "issuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
        "key_path = \"" + key_path + "\"\n"
        "vendor_number = \"85012345\"\n"
        "api_base = \"" + asc_.url() + "//\"\n";
    env_.write_config(toml);
  }

  void serve_report(testing::Answer served) { asc_.script("GET", kFinancePath, {std::move(served)}); }
  void accept_uploads() { ingest_.script("POST", kUploadPath, {json_answer(200, R"({"status":"stored"})")}); }

  // Extra arguments land after the month, which suits options of the subcommand such as --region.
  RunResult finance(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"apple", "finance", "--month", "2024-11"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env_.run(args);
  }

  // The token of a recorded App Store Connect request, checked with OpenSSL.
  std::string checked_token(const testing::RecordedRequest& request) {
    std::string auth = request.header("Authorization");
    EXPECT_TRUE(auth.starts_with("Bearer ")) << auth;
    // "Bearer " is 7 characters long. The minimum keeps substr from throwing on a shorter header,
    // so the expectations report the problem instead.
    std::string token = auth.substr(std::min<std::size_t>(7, auth.size()));
    EXPECT_TRUE(testing::token_verifies(token, key_)) << token;
    auto parts = testing::split_token(token);
    EXPECT_TRUE(parts);
    // ASSERT macros need a function that returns void, so this helper returns by hand before parts
    // would be dereferenced empty.
    if (!parts) return token;
    // Compared as text, so key order and the lack of spaces are part of the expectation.
    EXPECT_EQ(parts->header, R"({"alg":"ES256","kid":"KEY1234567","typ":"JWT"})");
    Json claims = Json::parse(parts->claims);
    EXPECT_EQ(claims["aud"], "appstoreconnect-v1");
    EXPECT_EQ(claims["iss"], "57246542-96fe-1a63-e053-0824d011072a");
    // JWT times are in seconds, so the token lives for 16 minutes.
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 960);
    // The four are aud, iss, iat and exp; an additional claim fails the test.
    EXPECT_EQ(claims.size(), 4u);
    return token;
  }

  // ES256 signs with a P-256 key, so another curve would not match the token header.
  TestKey key_ = TestKey::ec("P-256");
  HttpsServer asc_;
  HttpsServer ingest_;
  E2eEnv env_;
};

TEST_F(AppleFinanceE2e, FetchesTheGzipReportAndUploadsItUnpacked) {
  serve_report(answer(200, testing::gzip_bytes(kReport), {{"Content-Type", "application/a-gzip"}}));
  accept_uploads();
  RunResult r = finance();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The count is the size after unpacking, not the number of gzip bytes received.
  EXPECT_EQ(r.out, "apple_finance 2024-11:ZZ: " + std::to_string(kReport.size()) +
                       " bytes \u2192 stored\n");

  auto fetched = asc_.requests();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].method, "GET");
  EXPECT_EQ(fetched[0].target, finance_target("ZZ"));
  EXPECT_EQ(fetched[0].header("Accept"), "application/a-gzip");
  EXPECT_EQ(fetched[0].header("User-Agent"), "tallyhaven-collect/0.2.0");
  checked_token(fetched[0]);

  auto uploads = ingest_.requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  // The colon in the period is percent-encoded on the wire.
  EXPECT_EQ(uploads[0].target, "/api/ingest/v1/report?kind=apple_finance&period=2024-11%3AZZ");
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer ingest-token-1");
  EXPECT_EQ(uploads[0].header("Content-Type"), "text/tab-separated-values; charset=utf-8");
  EXPECT_EQ(uploads[0].body, kReport);
}

// The region "gb" must appear as "GB" in all three places: the printed line, the fetch target and
// the upload period.
TEST_F(AppleFinanceE2e, AnUncompressedReportIsUploadedAsItCameForTheUpperCasedRegion) {
  serve_report(answer(200, kReport, {{"Content-Type", "text/plain"}}));
  accept_uploads();
  RunResult r = finance({"--region", "gb"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "apple_finance 2024-11:GB: " + std::to_string(kReport.size()) +
                       " bytes \u2192 stored\n");
  ASSERT_EQ(asc_.requests().size(), 1u);
  EXPECT_EQ(asc_.requests()[0].target, finance_target("GB"));
  auto uploads = ingest_.requests();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].param("period"), "2024-11:GB");
  EXPECT_EQ(uploads[0].body, kReport);
}

TEST_F(AppleFinanceE2e, AMonthWithoutAReportFailsAndUploadsNothing) {
  serve_report(json_answer(404, R"({"errors":[{"status":"404","code":"NOT_FOUND",)"
                                R"("title":"The specified resource does not exist",)"
                                R"("detail":"There were no sales for the date specified."}]})"));
  // An upload would be accepted here, so the empty request list shows that the program never tried
  // one.
  accept_uploads();
  RunResult r = finance();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message joins the code and the detail of the JSON error and leaves out its title.
  EXPECT_EQ(r.err,
            "error: financeReports 2024-11 ZZ: HTTP 404 NOT_FOUND There were no sales for the "
            "date specified.\n");
  EXPECT_TRUE(ingest_.requests().empty());
}

TEST_F(AppleFinanceE2e, RetriedAttemptsEachCarryAFreshValidTokenOnOneConnection) {
  // Two retryable answers, 503 and 429, come before the report. A Retry-After of 0 keeps the test
  // from waiting between attempts.
  asc_.script("GET", kFinancePath,
              {answer(503, "busy", {{"Retry-After", "0"}}), answer(429, "slow", {{"Retry-After", "0"}}),
               answer(200, testing::gzip_bytes(kReport))});
  accept_uploads();
  RunResult r = finance();
  EXPECT_EQ(r.status, 0) << r.err;
  auto fetched = asc_.requests();
  ASSERT_EQ(fetched.size(), 3u);
  std::set<std::string> tokens;
  for (const auto& request : fetched) {
    EXPECT_EQ(request.target, finance_target("ZZ"));
    tokens.insert(checked_token(request));
  }
  // The set drops duplicates, so a token reused for a second attempt would leave fewer than three.
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_EQ(asc_.connection_count(), 1);
  EXPECT_EQ(ingest_.requests().size(), 1u);
}

TEST_F(AppleFinanceE2e, AServiceBusyOnEveryAttemptGivesTheLastAnswer) {
  // One scripted answer serves all three attempts, because the server repeats it. Three is also
  // where the program gives up.
  asc_.script("GET", kFinancePath, {answer(503, "busy", {{"Retry-After", "0"}})});
  RunResult r = finance();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: financeReports 2024-11 ZZ: HTTP 503 busy\n");
  EXPECT_EQ(asc_.requests().size(), 3u);
  EXPECT_TRUE(ingest_.requests().empty());
}

TEST_F(AppleFinanceE2e, AnUnusableKeyRejectsTheRunBeforeAnyRequest) {
  std::string home = env_.home().string();
  // This is the same key that works in SetUp, written in another PEM form, so only the encoding
  // can be the reason for rejection. The RSA file is the reverse: an accepted encoding with the
  // wrong kind of key.
  env_.write_home_file("keys/sec1.p8", key_.traditional_pem());
  env_.write_home_file("keys/rsa.p8", TestKey::rsa(2048).pkcs8_pem());
  struct Case {
    std::string key_path, err;
  } cases[] = {
      {"~/keys/missing.p8", "error: cannot read App Store Connect key " + home +
                                "/keys/missing.p8: No such file or directory\n"},
      {"~/keys/sec1.p8", "error: " + home + "/keys/sec1.p8 is not a valid App Store Connect .p8 key\n"},
      {"~/keys/rsa.p8", "error: " + home + "/keys/rsa.p8 is not a valid App Store Connect .p8 key\n"},
  };
  serve_report(answer(200, kReport));
  accept_uploads();
  for (const Case& c : cases) {
    write_config(c.key_path);
    RunResult r = finance();
    EXPECT_EQ(r.status, 2) << c.key_path;
    EXPECT_EQ(r.out, "") << c.key_path;
    EXPECT_EQ(r.err, c.err);
  }
  // Checked after the loop, so it covers all three keys at once.
  EXPECT_TRUE(asc_.requests().empty());
  EXPECT_TRUE(ingest_.requests().empty());
}

TEST_F(AppleFinanceE2e, WithoutAnAppleSectionTheRunIsRejected) {
  // Server and token are both present, which leaves the missing section as the only reason to
  // reject the run.
  env_.write_config("server = \"" + ingest_.url() + "\"\ntoken = \"ingest-token-1\"\n");
  RunResult r = finance();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "error: config: no [apple] section (key_id, issuer_id, key_path, vendor_number)\n");
  EXPECT_TRUE(asc_.requests().empty());
  EXPECT_TRUE(ingest_.requests().empty());
}

// A 401 from the ingest service has its own exit status, unlike other refusals such as the 422 in
// the next test.
TEST_F(AppleFinanceE2e, ARefusedIngestTokenEndsWithStatus3) {
  serve_report(answer(200, kReport));
  ingest_.script("POST", kUploadPath, {json_answer(401, R"({"error":"unauthorized"})")});
  RunResult r = finance();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: TallyHaven answered 401")) << r.err;
}

TEST_F(AppleFinanceE2e, ARefusedUploadEndsWithStatus1) {
  serve_report(answer(200, kReport));
  ingest_.script("POST", kUploadPath, {json_answer(422, R"({"error":"bad_report"})")});
  RunResult r = finance();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_NE(r.err.find("422"), std::string::npos) << r.err;
}

TEST_F(AppleFinanceE2e, DryRunRecordsTheUploadWithoutAToken) {
  write_config("~/keys/AuthKey_KEY1234567.p8", /*with_token=*/false);
  serve_report(answer(200, testing::gzip_bytes(kReport)));
  // --dry-run stands before the subcommand, so finance(), which appends its extras at the end,
  // cannot build this command line.
  RunResult r = env_.run({"--dry-run", "apple", "finance", "--month", "2024-11"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "dry run: nothing is sent; payloads go to ./tallyhaven-dry-run/\n"
                   "apple_finance 2024-11:ZZ: " + std::to_string(kReport.size()) +
                       " bytes \u2192 dry_run\n");
  // A dry run still fetches the report for real; only the upload is replaced by files.
  EXPECT_EQ(asc_.requests().size(), 1u);
  EXPECT_TRUE(ingest_.requests().empty());
  auto folder = env_.work() / "tallyhaven-dry-run";
  // The colon of the period becomes an underscore in the file name: "2024-11:ZZ" gives
  // "2024-11_ZZ".
  auto recorded = testing::read_whole_file((folder / "report-apple_finance-2024-11_ZZ.txt").string());
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(*recorded, kReport);
  auto log = testing::read_whole_file((folder / "requests.jsonl").string());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("apple_finance"), std::string::npos);
  // The request log must name the upload but hold no authorization value.
  EXPECT_EQ(log->find("Bearer"), std::string::npos);
}

}  // namespace
}  // namespace tallyhaven
