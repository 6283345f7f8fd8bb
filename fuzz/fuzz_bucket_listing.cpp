// Cloud Storage answers: the pages of a bucket listing, then one download.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "fuzz_clients.h"
#include "google/storage_sync.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

// The listing and the download draw on one script, so the download is answered by whatever the
// listing left over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  // The clock is never advanced in this run, so the preset token stays at age zero.
  auto clock = std::make_shared<std::int64_t>(kFirstMonotonicMs);
  GoogleClient client = google_client(script, true, clock);

  auto objects = list_objects(client, "sales/");
  // A failed listing does not end the run. The download is still tried, and once the script is
  // empty it meets a transport failure, which the "network: " prefix covers.
  if (!objects) {
    const std::string& error = objects.error();
    expect(error.starts_with("list sales/: ") || error.starts_with("network: "),
           "a failed listing names its folder or is a transport failure");
  }
  auto bytes = download_object(client, "sales/salesreport_202405.zip");
  if (!bytes) {
    const std::string& error = bytes.error();
    expect(error.starts_with("download sales/salesreport_202405.zip: ") ||
               error.starts_with("network: "),
           "a failed download names its object or is a transport failure");
  } else {
    expect(bytes->size() <= kObjectLimit, "a download stays within its limit");
  }
  return 0;
}
