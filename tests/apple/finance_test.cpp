// Fetching one finance report and uploading it.

#include <gtest/gtest.h>

#include "apple/finance.h"
#include "apple_fixture.h"

namespace tallyhaven {
namespace {

using testing::AppleFixture;
using testing::answer;
using testing::ScriptedAgent;

const char* const kReport = "Start Date\tEnd Date\tUPC\n10/27/2024\t11/30/2024\t\n";

struct FinanceFixture : AppleFixture {
  std::shared_ptr<ScriptedAgent::Log> ingest_log = std::make_shared<ScriptedAgent::Log>();
  IngestClient ingest() const {
    return open_ingest_client(test.env, "https://ingest.test", "tok",
                              std::make_unique<ScriptedAgent>(ingest_log));
  }
};

TEST(FinanceReport, RequestsTheFinancialReportForMonthRegionAndVendor) {
  FinanceFixture f;
  AppleClient client = f.client("https://asc.test");
  f.log->script.push_back(answer(200, testing::gzip_bytes(kReport)));
  auto report = fetch_finance_report(client, "2024-11", "GB");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, kReport);
  ASSERT_EQ(f.log->requests.size(), 1u);
  EXPECT_EQ(f.log->requests[0].url,
            "https://asc.test/v1/financeReports?filter[regionCode]=GB&filter[reportDate]=2024-11"
            "&filter[reportType]=FINANCIAL&filter[vendorNumber]=85012345");
  EXPECT_EQ(f.log->requests[0].header("Accept"), "application/a-gzip");
}

TEST(FinanceReport, FailuresAreWordedForTheMonthAndRegion) {
  struct Case {
    RawResponse served;
    std::string error;
  } cases[] = {
      {answer(404, R"({"errors":[{"code":"NOT_FOUND","detail":"no report"}]})"),
       "financeReports 2024-11 ZZ: HTTP 404 NOT_FOUND no report"},
      {answer(204, ""), "financeReports 2024-11 ZZ: HTTP 204 "},
      {answer(200, "\x1f\x8b\x08garbage"), "gunzip: "},
  };
  for (const Case& c : cases) {
    FinanceFixture f;
    AppleClient client = f.client();
    f.log->script.push_back(c.served);
    auto report = fetch_finance_report(client, "2024-11", "ZZ");
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().starts_with(c.error)) << report.error();
  }
}

TEST(FinanceReport, NoAnswerAfterTheRetriesNamesThePathWithoutItsQuery) {
  FinanceFixture f;
  AppleClient client = f.client();
  for (int i = 0; i < 3; ++i) f.log->script.push_back(testing::send_failure("reset"));
  auto report = fetch_finance_report(client, "2024-11", "ZZ");
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().starts_with("GET /v1/financeReports: network: ")) << report.error();
  EXPECT_EQ(report.error().find("filter["), std::string::npos);
  EXPECT_EQ(f.log->requests.size(), 3u);
}

TEST(FinanceStep, UploadsThePlainReportAndWritesTheResultLine) {
  FinanceFixture f;
  AppleClient client = f.client();
  IngestClient ingest = f.ingest();
  f.log->script.push_back(answer(200, kReport));
  f.ingest_log->script.push_back(answer(200, R"({"status":"stored"})"));
  auto step = run_finance_step(client, ingest, "2024-11", "ZZ", *f.test.console);
  ASSERT_TRUE(step);
  EXPECT_EQ(f.test.console->out_text(),
            "apple_finance 2024-11:ZZ: " + std::to_string(std::strlen(kReport)) +
                " bytes \u2192 stored\n");
  ASSERT_EQ(f.ingest_log->requests.size(), 1u);
  const auto& sent = f.ingest_log->requests[0];
  EXPECT_EQ(sent.url, "https://ingest.test/api/ingest/v1/report?kind=apple_finance&period=2024-11%3AZZ");
  EXPECT_EQ(sent.header("Content-Type"), "text/tab-separated-values; charset=utf-8");
  EXPECT_EQ(sent.body, kReport);
}

TEST(FinanceStep, AnAnswerWithoutStatusReadsOk) {
  FinanceFixture f;
  AppleClient client = f.client();
  IngestClient ingest = f.ingest();
  f.log->script.push_back(answer(200, testing::gzip_bytes("x")));
  f.ingest_log->script.push_back(answer(200, ""));
  ASSERT_TRUE(run_finance_step(client, ingest, "2024-01", "US", *f.test.console));
  EXPECT_EQ(f.test.console->out_text(), "apple_finance 2024-01:US: 1 bytes \u2192 ok\n");
}

TEST(FinanceStep, AFetchErrorUploadsNothing) {
  FinanceFixture f;
  AppleClient client = f.client();
  IngestClient ingest = f.ingest();
  f.log->script.push_back(answer(404, "none"));
  auto step = run_finance_step(client, ingest, "2024-11", "ZZ", *f.test.console);
  ASSERT_FALSE(step);
  ASSERT_TRUE(std::holds_alternative<std::string>(step.error()));
  EXPECT_EQ(std::get<std::string>(step.error()), "financeReports 2024-11 ZZ: HTTP 404 none");
  EXPECT_TRUE(f.ingest_log->requests.empty());
  EXPECT_EQ(f.test.console->out_text(), "");
}

TEST(FinanceStep, AnUploadRefusalIsTheIngestError) {
  FinanceFixture f;
  AppleClient client = f.client();
  IngestClient ingest = f.ingest();
  f.log->script.push_back(answer(200, kReport));
  f.ingest_log->script.push_back(answer(401, ""));
  auto step = run_finance_step(client, ingest, "2024-11", "ZZ", *f.test.console);
  ASSERT_FALSE(step);
  ASSERT_TRUE(std::holds_alternative<IngestError>(step.error()));
  EXPECT_TRUE(std::get<IngestError>(step.error()).is_unauthorized());
  EXPECT_EQ(f.test.console->out_text(), "");
}

}  // namespace
}  // namespace tallyhaven
