#pragma once
// A scripted HttpAgent and a signed-in GoogleClient over it in a test
// environment, so that the bucket sync can be tested without a token
// endpoint.
// (Kept in their own namespace: other test files of this program define
// helpers of the same names.)

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "google/client.h"
#include "support/recording_agent.h"
#include "support/test_env.h"
#include "transport/http.h"

namespace tallyhaven::storage_testing {

using SentRequest = testing::SeenRequest;
using Responder = testing::Respond;

// Every request is logged, then answered by the responder.
struct FakeAgentScript {
  Responder respond;
  std::vector<SentRequest> sent;
};

// Cuts an answer at the request's body limit as the real agent does, so that
// the limits the sync asks for show in its results.
class FakeAgent : public testing::RecordingAgent {
 public:
  explicit FakeAgent(std::shared_ptr<FakeAgentScript> script)
      : RecordingAgent(testing::requests_of(script, script->sent),
                       [script](const SentRequest& request) {
                         SendOutcome outcome = script->respond(request);
                         if (outcome && outcome->body.size() > request.body_limit) {
                           outcome->body.resize(request.body_limit);
                           outcome->body_over_limit = true;
                         }
                         return outcome;
                       }) {}
};

inline SendOutcome answer(long status, std::string body) {
  return testing::raw_answer(status, std::move(body));
}

inline constexpr const char* kTestStorageBase = "https://storage.test/storage/v1";

// A client whose access token is already cached, so no sign-in happens, in
// an environment of its own: clocks standing at unix 1700000000 and
// monotonic 0, back-off pauses recorded, a captured console.
struct SignedInGoogle {
  testing::TestEnv test;
  GoogleClient client;

  explicit SignedInGoogle(std::shared_ptr<FakeAgentScript> script,
                          std::string bucket = "pubsite_prod_rev_01") {
    *test.now = 1700000000;
    *test.monotonic = 0;
    client.env = &test.env;
    client.client_email = "collector@example.iam.gserviceaccount.com";
    client.agent = std::make_unique<FakeAgent>(std::move(script));
    client.token_url = "https://oauth.test/token";
    client.storage_base = kTestStorageBase;
    client.play_base = test.env.bases.play_applications;
    client.bucket = std::move(bucket);
    client.cached_token = "test-access-token";
    client.cached_at_ms = 0;
    client.retry_base_ms = 0;
  }
};

}  // namespace tallyhaven::storage_testing
