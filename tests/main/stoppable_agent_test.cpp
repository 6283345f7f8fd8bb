// The agents of the shipped program after a stop by signal: a request that
// went out ahead of its turn before the stop has its turn take its answer;
// nothing new is sent.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "base/env.h"
#include "support/https_server.h"
#include "support/test_tls.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::HttpsServer;

class StoppedRun : public ::testing::Test {
 protected:
  void TearDown() override { clear_stop_request(); }

  HttpRequest request(const std::string& method, const std::string& path, std::string_view body = {}) const {
    return HttpRequest{method, server_.url() + path, {}, body, 1 << 20};
  }

  HttpsServer server_;
};

TEST_F(StoppedRun, TheTurnOfARequestSentAheadTakesItsAnswer) {
  server_.script("POST", "/up", {answer(200, "{\"status\":\"ok\"}")});
  server_.script("GET", "/next", {answer(200, "next")});
  Env env = system_env(testing::test_pki().ca_pem);
  std::unique_ptr<HttpAgent> agent = env.agents(Service::Ingest);
  {
    // The body lives until the turn, as the contract asks, and no longer.
    const std::string body = "payload";
    ASSERT_TRUE(agent->send_ahead(request("POST", "/up", body)));
    request_stop(SIGTERM);
    SendOutcome turn = agent->send(request("POST", "/up", body));
    ASSERT_TRUE(turn.has_value()) << turn.error().detail;
    EXPECT_EQ(turn->status, 200);
  }
  // Any other request after the stop is refused, and the stop is what it says.
  SendOutcome other = agent->send(request("GET", "/next"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind, FailureKind::RefusedLocally);
  EXPECT_EQ(other.error().detail, "not sent: the run was stopped by " + signal_name(SIGTERM));
  // The same request again is no turn of the one ahead: refused too.
  SendOutcome again = agent->send(request("POST", "/up", "payload"));
  EXPECT_FALSE(again.has_value());
  EXPECT_FALSE(agent->send_ahead(request("GET", "/next")));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "payload");
}

}  // namespace
}  // namespace tallyhaven
