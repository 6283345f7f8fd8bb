// The ingest service's answers to a JSON batch and to a report upload, read
// as the program reads them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "answer_script.h"
#include "base/json_text.h"
#include "fuzz_clients.h"
#include "harness.h"
#include "sink/ingest.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

// `shown_as` starts every refusal other than a refused token: the request
// without its query, which can carry a file name.
void read_answer(const IngestResult& answer, const std::string& shown_as) {
  if (!answer) {
    const IngestError& error = answer.error();
    expect(!error.shown().empty(), "a refusal says why");
    if (!error.is_unauthorized()) {
      expect(error.message.starts_with(shown_as), "a refusal names its request without the query");
    }
    return;
  }
  (void)answer_status(*answer);
  // `push` shows the answer's warnings in compact form.
  const Json* warnings = json_member(*answer, "warnings");
  if (warnings != nullptr && warnings->is_array()) (void)compact_json(*warnings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  IngestClient client = ingest_client(script);

  read_answer(send_batch(client, "heartbeat", Json{{"errors", Json::array()}}),
              "POST /api/ingest/v1/heartbeat: ");

  ReportUpload upload;
  upload.kind = "google_sales";
  upload.period = "2024-05";
  upload.body = "Order Number,Order Charged Date\nGPA.1,2024-05-01\n";
  upload.content_type = "text/csv; charset=utf-8";
  upload.filename = "salesreport_202405.csv";
  read_answer(upload_report(client, upload), "POST /api/ingest/v1/report: ");
  return 0;
}
