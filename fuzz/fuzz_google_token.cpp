// The token endpoint's answers to the service account sign-in, and the
// token cache around it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "fuzz_clients.h"
#include "google/client.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

// 2400 * 1000 is 2,400,000 ms, or 40 minutes. The target moves the clock from 5000 to 2,405,000,
// so a token whose age is exactly this long must already count as old.
constexpr std::int64_t kTokenLifetimeMs = 2400 * 1000;

bool is_sign_in_error(const std::string& error) {
  return error.starts_with("network: ") ||
         error.starts_with("google: sign-in with the service account failed (");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  auto clock = std::make_shared<std::int64_t>(kFirstMonotonicMs);
  GoogleClient client = google_client(script, false, clock);

  auto first = bearer_token(client);
  const std::size_t sent = script->requests.size();
  expect(sent >= 1 && sent <= 3, "a sign-in is tried at most three times");
  if (!first) {
    expect(is_sign_in_error(first.error()), "a failed sign-in says so");
    expect(!client.cached_token.has_value(), "a failed sign-in caches nothing");
  } else {
    // The clock has not moved since the first call, so this one has to be served from the cache.
    auto again = bearer_token(client);
    expect(again.has_value() && *again == *first, "a young token is used again");
    expect(script->requests.size() == sent, "a young token needs no sign-in");
  }

  *clock += kTokenLifetimeMs;
  // This also runs after a failed first sign-in. Nothing is cached then, so a request is due
  // whatever the clock says.
  auto later = bearer_token(client);
  expect(script->requests.size() > sent, "an old token is replaced by a fresh sign-in");
  if (!later) {
    expect(is_sign_in_error(later.error()), "a failed sign-in says so");
    // Checked only when the first sign-in succeeded: the expired token must stay in the cache, not
    // be cleared.
    if (first) expect(client.cached_token == *first, "a failed sign-in leaves the cache as it was");
  }
  return 0;
}
