#pragma once
// The daily sales phase of `apple sync`: one DAILY SALES SUMMARY report per
// day of the window, uploaded as an `apple_sales` report when it is new or
// changed.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple/apple_sync.h"

namespace tallyhaven {

struct SalesDay {
  std::string date;  // "YYYY-MM-DD", today minus `age` days
  int age = 1;       // 1 or more
  bool fetch = true;  // requested in this run
  bool operator==(const SalesDay&) const = default;
};

// The window, yesterday first: `days` when given, else 365 days while some
// older day up to age 365 has no entry, else the re-checked days. Those are
// the last 10 days plus one for each day since the last run (told by the
// newest recorded day) on which no run happened, at most 365; they are
// always fetched, older days only when they have no entry.
std::vector<SalesDay> sales_days(std::optional<int> days, const State& state,
                                 std::chrono::year_month_day today);

// `day` written "%Y-%m-%d".
std::string day_text(std::chrono::year_month_day day);

struct SalesReportOutcome {
  enum class Kind { Report, NoSales, NotAvailable, Gone, FetchFailed };
  Kind kind = Kind::FetchFailed;
  std::string data;  // the report bytes (Report) or the error text (NotAvailable, FetchFailed)
  long status = 0;   // the HTTP status of the answer; 0 when no answer came
  // Report: set when the report is too long to upload and `data` holds only
  // its first bytes; the whole length.
  std::optional<std::size_t> whole_size = std::nullopt;
};

// The report request path for the vendor number and the day, put in as
// they are.
std::string sales_report_path(const std::string& vendor, const std::string& date);

// 200: the decompressed report; 404 saying "no sales" in any letter case:
// NoSales; another 404: NotAvailable with the error text; 410: Gone;
// anything else (and a transport or gzip failure): FetchFailed.
SalesReportOutcome fetch_sales_report(AppleClient& client, const std::string& date);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string report_digest(std::string_view bytes);

// The sales phase. Saves the state after each day the ingest service
// accepted; ends early on Unauthorized, and stops (recording one error that
// counts the days never recorded that are left) when App Store Connect or
// the ingest service is down for three fetched days in a row (no answer, or
// 429 or 5xx after the retries), when the phase's waits would pass 10
// minutes, when a 429 asks for more than 300 s, or when the key's hourly
// request budget is used up or down to its reserve.
std::expected<void, IngestError> sync_sales(AppleClient& client, IngestClient& ingest, State& state,
                                            const AppleSyncRun& run, AppleSyncResult& result);

}  // namespace tallyhaven
