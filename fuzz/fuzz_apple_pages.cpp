// App Store Connect listings: every answer of a paged GET, next links
// included, through the signed client.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "apple/catalog_sync.h"
#include "apple/client.h"
#include "fuzz_clients.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

// 100 pages at most, three tries each.
constexpr std::size_t kMostSends = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  AppleClient client = apple_client(script);
  auto listing = get_all_pages(client, apps_path());
  expect(script->requests.size() <= kMostSends, "paging stops at 100 pages");
  if (!listing) {
    expect(listing.error().starts_with("GET "), "a failed listing names its request");
    return 0;
  }
  // What is left of the script answers one more plain GET.
  const std::size_t before = script->requests.size();
  auto versions = get_json(client, versions_path("1"));
  expect(script->requests.size() - before <= 3, "one GET is tried at most three times");
  if (!versions) expect(versions.error().starts_with("GET /v1/apps/1/"), "a failed GET names its path");
  return 0;
}
