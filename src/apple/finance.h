#pragma once
// One monthly App Store FINANCIAL report for one region, fetched and
// uploaded as an `apple_finance` report.

#include <expected>
#include <string>
#include <variant>

#include "apple/client.h"
#include "sink/ingest.h"

namespace tallyhaven {

// The request path for `month` ("YYYY-MM"), `region` (two upper-case
// letters or digits) and the vendor number, all put in as they are.
std::string finance_report_path(const std::string& vendor, const std::string& month,
                                const std::string& region);

// The decompressed report. Errors: the transport text of signed_get,
// "financeReports {month} {region}: HTTP {status} …" for any status but 200,
// or "gunzip: {error}".
std::expected<std::string, std::string> fetch_finance_report(AppleClient& client,
                                                             const std::string& month,
                                                             const std::string& region);

// Why the finance step stopped: the fetch error message, or the ingest
// client's error from the upload.
using FinanceFailure = std::variant<std::string, IngestError>;

// What a stored finance report was.
struct FinanceUploaded {
  std::string period;   // "{month}:{region}"
  std::size_t bytes = 0;
  std::string status;   // the ingest service's answer status
  std::string line;     // the result line as written
};

// Fetches and uploads the report; on success writes
// "apple_finance {month}:{region}: {size} bytes → {status}\n" to standard output.
std::expected<FinanceUploaded, FinanceFailure> run_finance_step(AppleClient& client, IngestClient& ingest,
                                                     const std::string& month,
                                                     const std::string& region, Console& out);

}  // namespace tallyhaven
