// The apps, versions and reviews phase of `apple sync` over answers of both
// App Store Connect and the ingest service, taken from one script in the
// order the requests are made.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "apple/apple_sync.h"
#include "apple/catalog_sync.h"
#include "apple/review_items.h"
#include "fuzz_clients.h"
#include "harness.h"
#include "state/state_store.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  AppleClient client = apple_client(script);
  IngestClient ingest = ingest_client(script);
  // Known reviews make the sync page on through an app's reviews.
  State state;
  state.apple_reviews["1"] = {"r-old"};
  state.apple_reviews["2"] = {"r-old", "r-older"};
  // A store that writes nothing, as in a dry run.
  StateStore store(fuzz_env(), "fuzz-state.json", false);
  AppleSyncRun run;
  run.env = &fuzz_env();
  run.store = &store;
  AppleSyncResult result;
  auto synced = sync_catalog(client, ingest, state, run, result);
  if (!synced) expect(synced.error().is_unauthorized(), "only a refused token ends the phase early");
  for (const auto& [app, ids] : state.apple_reviews) {
    expect(ids.size() <= kKeptReviewIds, "an app keeps at most 500 review ids");
  }
  return 0;
}
