// Pings over the real libcurl agent against a local HTTPS server: what the
// monitor receives, the one try of a ping that fails, and the check's
// connection that sends no request.

#include "monitor/ping.h"

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/test_env.h"
#include "support/test_tls.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::HttpsServer;

class PingTransport : public ::testing::Test {
 protected:
  void SetUp() override { use_time_limit(10); }
  // Replaces the agent factory, so the limit holds for agents made afterwards and must be set
  // before the Pinger is built. The agents trust the test CA, which lets the local server pass
  // certificate checks.
  void use_time_limit(long seconds) {
    test.env.agents = [seconds](Service) { return make_agent(seconds, testing::test_pki().ca_pem); };
  }
  // "https://127.0.0.1:{port}/ping/{uuid}", as a user would write it.
  std::string ping_url(const HttpsServer& server) const { return server.url() + "/ping/5bf6-uuid"; }

  testing::TestEnv test;
};

TEST_F(PingTransport, StartAndEndPingsReachTheMonitorOnOneConnection) {
  HttpsServer server;
  server.set_default(answer(200, "OK"));
  {
    // The Pinger lives in its own block, so it is gone before the server's requests and
    // connections are counted.
    Pinger pinger(test.env, ping_url(server));
    pinger.start();
    pinger.finish(0, "push: exit status 0\n");
    pinger.finish(1, "push: exit status 1\nerror: x\n");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /ping/5bf6-uuid/start");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /ping/5bf6-uuid");
  EXPECT_EQ(requests[1].body, "push: exit status 0\n");
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /ping/5bf6-uuid/fail");
  EXPECT_EQ(requests[2].header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(requests[2].has_header("Authorization"));
  // Three pings over one connection: the Pinger has to keep its agent between calls, as a new one
  // for each ping would connect again.
  EXPECT_EQ(server.connection_count(), 1);
  EXPECT_EQ(test.console->err_text(), "");
}

TEST_F(PingTransport, APingThatFailsIsTriedOnceAndWarnsWithTheHostOnly) {
  HttpsServer failing;
  // Retry-After 0 invites an immediate second try, so an agent that retried would show up as two
  // requests in the count at the end.
  failing.set_default(answer(503, "busy", {{"Retry-After", "0"}}));
  HttpsServer slow;
  slow.set_default(testing::Answer{200, {}, "OK", 2500});
  std::string refused_url;
  {
    // The server is destroyed at the end of this block, which leaves a well-formed URL whose port
    // no longer answers.
    HttpsServer gone;
    refused_url = ping_url(gone);
  }
  // One second is shorter than the delay of the slow server, so that case ends as a network
  // failure and not as a 200.
  use_time_limit(1);
  struct Case {
    std::string url;
    std::string problem_start;
  };
  const Case cases[] = {
      {ping_url(failing), "HTTP 503"},
      {refused_url, "network: "},
      {ping_url(slow), "network: "},
  };
  for (const Case& c : cases) {
    *test.console = testing::CapturedConsole();
    Pinger pinger(test.env, c.url);
    pinger.start();
    const std::string host = url_host(c.url);
    const std::string err = test.console->err_text();
    EXPECT_TRUE(err.starts_with("warning: ping start to " + host + ": " + c.problem_start)) << err;
    // The path identifies the check, so it must stay out of the warning; the host is enough to
    // tell which service failed.
    EXPECT_EQ(err.find("5bf6-uuid"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(failing.requests().size(), 1u);
  EXPECT_EQ(slow.requests().size(), 1u);
}

TEST_F(PingTransport, TheCheckConnectsWithoutSendingARequest) {
  HttpsServer server;
  EXPECT_TRUE(connect_to_ping_url(test.env, ping_url(server)));
  EXPECT_TRUE(server.requests().empty());

  HttpsServer untrusted(testing::ServerCert::untrusted);
  // The certificate is rejected during the TLS handshake, which shows that the check verifies the
  // server even though it sends no request.
  auto refused = connect_to_ping_url(test.env, ping_url(untrusted));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("network: ")) << refused.error();
  EXPECT_TRUE(untrusted.requests().empty());

  // Nothing needs to listen on port 1: the scheme is refused before a connection is tried, as the
  // exact message shows.
  auto plain = connect_to_ping_url(test.env, "http://127.0.0.1:1/x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "network: refusing a URL that is not https://");
}

TEST(PingBody, TheRunsLinesMadePrintableAndCutAt100kB) {
  RunRecord record;
  record.err_lines = {"  GET /v1/salesReports: HTTP 200", "  error [apple_sales] 2024-05-01: \x1b[31mred\x1b[0m",
                      "warning: w"};
  record.summary = "done: sales uploaded 1";
  // The GET line is dropped, and each escape byte becomes the four printable characters \x1B, so a
  // message cannot control the terminal or page that shows it.
  EXPECT_EQ(ping_body(record, "apple sync", 1),
            "apple sync: exit status 1\n  error [apple_sales] 2024-05-01: \\x1B[31mred\\x1B[0m\nwarning: w\n"
            "done: sales uploaded 1\n");

  // --verbose's request lines are neither sent nor counted among those left out.
  RunRecord big;
  for (int i = 0; i < 5000; ++i) {
    big.err_lines.push_back("  error " + std::string(100, 'x'));
    big.err_lines.push_back("  GET /v1/x: HTTP 200");
  }
  big.summary = "watch in: pushed 0";
  const std::string body = ping_body(big, "watch", 1);
  EXPECT_LE(body.size(), kMostPingBodyBytes);
  EXPECT_GT(body.size(), kMostPingBodyBytes - 300);
  // Each error line takes 109 bytes with its newline. Leaving out 4084 of 5000 keeps 916, or
  // 99,844 bytes; the status line (21), the notice (45) and the summary (19) bring the body to
  // 99,929.
  EXPECT_TRUE(body.ends_with("\n4084 more line(s) of standard error left out\nwatch in: pushed 0\n"))
      << body.substr(body.size() - 200);
}

TEST(PingBody, MessagesShowTheHostOfTheUrlAndNothingElse) {
  EXPECT_EQ(url_host("https://hc-ping.com/0f4e-uuid"), "hc-ping.com");
  // User name, password, path, query and fragment are removed, but the port stays.
  EXPECT_EQ(url_host("https://user:pw@hc.example:8443/p?x#y"), "hc.example:8443");
}

}  // namespace
}  // namespace tallyhaven
