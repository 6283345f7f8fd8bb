// The libcurl agent against a real local HTTPS server.

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/test_tls.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::HttpsServer;
using testing::ServerCert;

constexpr std::size_t kLimit = 1 << 20;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override { agent_ = make_agent(10, testing::test_pki().ca_pem); }

  HttpResult send(const std::string& method, const std::string& path, std::vector<HttpHeader> headers = {},
                  std::string_view body = {}, std::size_t limit = kLimit) {
    return send_on(*agent_, server_.url() + path, method, std::move(headers), body, limit);
  }
  static HttpResult send_on(HttpAgent& agent, const std::string& url, const std::string& method,
                            std::vector<HttpHeader> headers = {}, std::string_view body = {},
                            std::size_t limit = kLimit) {
    HttpRequest request{method, url, std::move(headers), body, limit};
    return perform(agent, request);
  }

  HttpsServer server_;
  std::unique_ptr<HttpAgent> agent_;
};

TEST_F(AgentTest, GetSendsTheTargetAndHeadersAsGiven) {
  server_.script("GET", "/v1/items", {answer(200, "[1,2]", {{"Content-Type", "application/json"}})});
  HttpResult result = send("GET", "/v1/items?filter%5Bapp%5D=12&name=a%20b",
                           {{"Authorization", "Bearer abc"}, {"Accept", "application/a-gzip"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "[1,2]");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/v1/items?filter%5Bapp%5D=12&name=a%20b");
  EXPECT_EQ(r.param("filter[app]"), "12");
  EXPECT_EQ(r.param("name"), "a b");
  EXPECT_EQ(r.header("User-Agent"), "tallyhaven-collect/0.2.0");
  EXPECT_EQ(r.header("Authorization"), "Bearer abc");
  EXPECT_EQ(r.header("Accept"), "application/a-gzip");
  EXPECT_FALSE(r.has_header("Expect"));
  EXPECT_FALSE(r.has_header("Content-Length"));
  EXPECT_EQ(r.body, "");
}

TEST_F(AgentTest, PostSendsTheBodyBytesUnchangedWithoutExpect) {
  // Over 1 MiB, where libcurl would otherwise ask for 100 Continue first;
  // every byte value, NUL included.
  std::string body;
  for (int i = 0; i < (1 << 20) + 300; ++i) body.push_back(static_cast<char>(i * 7 % 256));
  server_.script("POST", "/api/upload", {answer(202, R"({"status":"ok"})")});
  HttpResult result = send("POST", "/api/upload", {{"Content-Type", "application/octet-stream"}}, body);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 202);
  EXPECT_EQ(result->body, R"({"status":"ok"})");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(requests[0].has_header("Expect"));
  EXPECT_TRUE(requests[0].body == body);
}

TEST_F(AgentTest, PostOfAnEmptyBodyAndTwoByteBodies) {
  server_.script("POST", "/edits", {answer(200, "{}")});
  ASSERT_TRUE(send("POST", "/edits", {{"Content-Type", "application/json"}}, ""));
  ASSERT_TRUE(send("POST", "/edits", {{"Content-Type", "application/json"}}, "{}"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].body, "{}");
}

TEST_F(AgentTest, DeleteAndMethodsSwitchOnOneAgent) {
  server_.script("DELETE", "/edits/7", {answer(204)});
  server_.script("GET", "/after", {answer(200, "got")});
  server_.script("POST", "/form", {answer(200, "posted")});
  ASSERT_TRUE(send("POST", "/form", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1"));
  HttpResult deleted = send("DELETE", "/edits/7", {{"Authorization", "Bearer z"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->status, 204);
  HttpResult got = send("GET", "/after");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "got");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer z");
  // Nothing of the earlier POST or DELETE sticks to the GET.
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_FALSE(requests[2].has_header("Content-Type"));
  EXPECT_FALSE(requests[2].has_header("Authorization"));
}

TEST_F(AgentTest, EveryStatusIsHandedBackWithItsBody) {
  for (int status : {201, 400, 401, 404, 429, 500, 503}) {
    const std::string path = "/status/" + std::to_string(status);
    server_.script("GET", path, {answer(status, "detail " + std::to_string(status))});
    HttpResult result = send("GET", path);
    ASSERT_TRUE(result) << status << ": " << result.error();
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "detail " + std::to_string(status));
  }
}

TEST_F(AgentTest, RetryAfterIsReadFromTheAnswer) {
  server_.script("GET", "/busy", {answer(503, "later", {{"Retry-After", "7"}})});
  HttpResult result = send("GET", "/busy");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->retry_after, 7u);
}

TEST_F(AgentTest, BodyAtTheLimitIsAcceptedAndOneByteOverIsAFailure) {
  for (bool chunked : {false, true}) {
    testing::Answer exact = answer(200, std::string(1000, 'a'));
    exact.chunked = chunked;
    testing::Answer over = answer(200, std::string(1001, 'a'));
    over.chunked = chunked;
    server_.script("GET", "/exact", {exact});
    server_.script("GET", "/over", {over});

    HttpResult at_limit = send("GET", "/exact", {}, {}, 1000);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->body, std::string(1000, 'a'));
    HttpResult past_limit = send("GET", "/over", {}, {}, 1000);
    ASSERT_FALSE(past_limit) << "chunked " << chunked;
    EXPECT_EQ(past_limit.error(), "network: answer body is over 1000 bytes");
    // The agent still works after the aborted transfer.
    EXPECT_TRUE(send("GET", "/exact", {}, {}, 1000));
  }
}

TEST_F(AgentTest, AnAnswerSlowerThanTheTimeLimitIsATransportFailure) {
  testing::Answer slow = answer(200, "late");
  slow.delay_ms = 1500;
  server_.script("GET", "/slow", {slow});
  auto quick_agent = make_agent(1);
  HttpResult result = send_on(*quick_agent, server_.url() + "/slow", "GET");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
}

TEST_F(AgentTest, ADroppedConnectionIsATransportFailure) {
  server_.script("GET", "/drop", {testing::dropped_connection()});
  HttpResult result = send("GET", "/drop");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string("network: ").size());
}

TEST_F(AgentTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
  for (const char* scheme : {"http://", "ftp://", "HTTP://", ""}) {
    HttpResult result = send_on(*agent_, scheme + std::string("127.0.0.1:") + std::to_string(server_.port()) + "/x", "GET");
    ASSERT_FALSE(result) << scheme;
    EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentTest, UppercaseHttpsSchemeWorks) {
  HttpResult result = send_on(*agent_, "HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/x", "GET");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 404);
}

TEST_F(AgentTest, AServerCertificateFromAnotherCaIsRefused) {
  HttpsServer untrusted(ServerCert::untrusted);
  HttpResult result = send_on(*agent_, untrusted.url() + "/x", "GET");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(AgentTest, WithoutTheExtraCaTheTestServerIsNotTrusted) {
  auto plain_agent = make_agent(10);
  HttpResult result = send_on(*plain_agent, server_.url() + "/x", "GET");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentTest, RedirectsAreHandedBackNotFollowed) {
  server_.script("GET", "/old", {answer(302, "moved", {{"Location", server_.url() + "/new"}})});
  server_.script("GET", "/new", {answer(200, "new")});
  HttpResult result = send("GET", "/old");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(result->body, "moved");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AgentTest, SequentialRequestsShareOneConnection) {
  server_.script_prefix("GET", "/page/", {answer(200, "page")});
  server_.script("POST", "/batch", {answer(200, "ok")});
  for (int i = 0; i < 8; ++i) {
    HttpResult result = i % 3 == 2 ? send("POST", "/batch", {{"Content-Type", "application/json"}}, "{}")
                                   : send("GET", "/page/" + std::to_string(i));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(server_.requests().size(), 8u);
  EXPECT_EQ(server_.connection_count(), 1);
}

TEST_F(AgentTest, HeaderValuesWithLineBreaksAreRefused) {
  HttpResult result = send("GET", "/x", {{"Authorization", "Bearer a\r\nX-Injected: 1"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentTest, RetriesThroughTheRealAgent) {
  server_.script("POST", "/api/ingest",
                 {testing::dropped_connection(), answer(503, "busy", {{"Retry-After", "0"}}), answer(200, "done")});
  std::vector<std::chrono::milliseconds> waits;
  const std::string body = "payload";
  HttpResult result = send_with_retry(
      2000,
      [&] { return perform(*agent_, {"POST", server_.url() + "/api/ingest", {{"Content-Type", "text/csv"}}, body, kLimit}); },
      [&](std::chrono::milliseconds wait) { waits.push_back(wait); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "done");
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(0)}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.body, "payload");
}

}  // namespace
}  // namespace tallyhaven
