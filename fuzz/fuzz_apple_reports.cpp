// App Store Connect report downloads: a daily sales report and a finance
// report, each a signed GET whose answer may be gzip.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "apple/finance.h"
#include "apple/sales_sync.h"
#include "fuzz_clients.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  AppleClient client = apple_client(script);
  SalesReportOutcome sales = fetch_sales_report(client, "2024-05-01");
  expect(script->requests.size() <= 3, "one report is tried at most three times");
  if (sales.kind == SalesReportOutcome::Kind::FetchFailed ||
      sales.kind == SalesReportOutcome::Kind::NotAvailable) {
    expect(!sales.data.empty(), "a failed day says why");
  }
  auto finance = fetch_finance_report(client, "2024-05", "ZZ");
  if (!finance) expect(!finance.error().empty(), "a failed finance report says why");
  return 0;
}
