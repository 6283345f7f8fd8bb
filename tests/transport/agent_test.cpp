// The libcurl agent against a real local HTTPS server.

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/raw_tls_server.h"
#include "support/test_tls.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

using testing::answer;
using testing::HttpsServer;
using testing::ServerCert;

// 1,048,576 bytes: the cap on an answer's body wherever a test sets no limit of its own.
constexpr std::size_t kLimit = 1 << 20;

// googletest builds a new fixture for each test, so scripts, recorded requests and the agent's
// connections do not carry over. `agent_` is declared after `server_` and is therefore destroyed
// first, while the server it talks to still exists.
class AgentTest : public ::testing::Test {
 protected:
  // The time limit of 10 leaves room for ordinary answers; the extra CA is what makes the local
  // server's certificate acceptable.
  void SetUp() override { agent_ = make_agent(10, testing::test_pki().ca_pem); }

  // Sends to the fixture's own server, so `path` starts with a slash and may carry a query. `body`
  // is a view: the caller's bytes must stay alive until the call returns.
  HttpResult send(const std::string& method, const std::string& path, std::vector<HttpHeader> headers = {},
                  std::string_view body = {}, std::size_t limit = kLimit) {
    return send_on(*agent_, server_.url() + path, method, std::move(headers), body, limit);
  }
  // Takes the agent and the full URL, for tests that need another agent, another server or an
  // address that must fail.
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
  // The script is keyed by the path alone; the request below matches it although its target also
  // has a query.
  server_.script("GET", "/v1/items", {answer(200, "[1,2]", {{"Content-Type", "application/json"}})});
  HttpResult result = send("GET", "/v1/items?filter%5Bapp%5D=12&name=a%20b",
                           {{"Authorization", "Bearer abc"}, {"Accept", "application/a-gzip"}});
  // An assertion that stops the test, because the lines after it read the value, which a failed
  // result does not have.
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "[1,2]");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  // The target must arrive still percent-encoded, byte for byte as given; the two param() checks
  // below see it decoded, %5B and %5D as brackets and %20 as a space.
  EXPECT_EQ(r.target, "/v1/items?filter%5Bapp%5D=12&name=a%20b");
  EXPECT_EQ(r.param("filter[app]"), "12");
  EXPECT_EQ(r.param("name"), "a b");
  // The test passed no User-Agent, so this value comes from the agent itself.
  EXPECT_EQ(r.header("User-Agent"), "tallyhaven-collect/0.2.0");
  EXPECT_EQ(r.header("Authorization"), "Bearer abc");
  EXPECT_EQ(r.header("Accept"), "application/a-gzip");
  EXPECT_FALSE(r.has_header("Expect"));
  // A GET without a body must not announce one.
  EXPECT_FALSE(r.has_header("Content-Length"));
  EXPECT_EQ(r.body, "");
}

TEST_F(AgentTest, PostSendsTheBodyBytesUnchangedWithoutExpect) {
  // Over 1 MiB, where libcurl would otherwise ask for 100 Continue first;
  // every byte value, NUL included.
  std::string body;
  // 1,048,876 bytes in all. As 7 shares no factor with 256, i * 7 % 256 runs through all 256
  // values (0, 7, 14, ...) before it repeats at i = 256.
  for (int i = 0; i < (1 << 20) + 300; ++i) body.push_back(static_cast<char>(i * 7 % 256));
  server_.script("POST", "/api/upload", {answer(202, R"({"status":"ok"})")});
  HttpResult result = send("POST", "/api/upload", {{"Content-Type", "application/octet-stream"}}, body);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 202);
  EXPECT_EQ(result->body, R"({"status":"ok"})");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(requests[0].has_header("Expect"));
  // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of over 1 MiB.
  EXPECT_TRUE(requests[0].body == body);
}

TEST_F(AgentTest, PostOfAnEmptyBodyAndTwoByteBodies) {
  server_.script("POST", "/edits", {answer(200, "{}")});
  ASSERT_TRUE(send("POST", "/edits", {{"Content-Type", "application/json"}}, ""));
  ASSERT_TRUE(send("POST", "/edits", {{"Content-Type", "application/json"}}, "{}"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // An empty POST still has to state its length; otherwise a server could not tell an empty body
  // from a missing length.
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].body, "{}");
}

TEST_F(AgentTest, DeleteAndMethodsSwitchOnOneAgent) {
  server_.script("DELETE", "/edits/7", {answer(204)});
  server_.script("GET", "/after", {answer(200, "got")});
  server_.script("POST", "/form", {answer(200, "posted")});
  // The order matters: the POST goes first and sets a body and a content type, the DELETE then
  // sets an authorization, and the final GET would show whatever the shared agent failed to reset.
  ASSERT_TRUE(send("POST", "/form", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1"));
  HttpResult deleted = send("DELETE", "/edits/7", {{"Authorization", "Bearer z"}});
  ASSERT_TRUE(deleted) << deleted.error().text;
  EXPECT_EQ(deleted->status, 204);
  HttpResult got = send("GET", "/after");
  ASSERT_TRUE(got) << got.error().text;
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
  // At this level an error status is still a success: the result holds a value for 404 or 503 as
  // it does for 201, and judging the status is left to the caller. Each status gets its own path,
  // so the scripts cannot mix.
  for (int status : {201, 400, 401, 404, 429, 500, 503}) {
    const std::string path = "/status/" + std::to_string(status);
    server_.script("GET", path, {answer(status, "detail " + std::to_string(status))});
    HttpResult result = send("GET", path);
    ASSERT_TRUE(result) << status << ": " << result.error().text;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "detail " + std::to_string(status));
  }
}

TEST_F(AgentTest, RetryAfterIsReadFromTheAnswer) {
  server_.script("GET", "/busy", {answer(503, "later", {{"Retry-After", "7"}})});
  HttpResult result = send("GET", "/busy");
  ASSERT_TRUE(result) << result.error().text;
  // The header's text "7" comes back as a number, next to the status and body of the 503.
  EXPECT_EQ(result->retry_after, 7u);
}

TEST_F(AgentTest, BodyAtTheLimitIsAcceptedAndOneByteOverIsAFailure) {
  // Runs both framings because they reveal the size differently: with Content-Length it is known
  // from the headers, while a chunked body shows it only as the bytes arrive. In either case 1000
  // bytes pass a limit of 1000 and 1001 do not.
  for (bool chunked : {false, true}) {
    testing::Answer exact = answer(200, std::string(1000, 'a'));
    exact.chunked = chunked;
    testing::Answer over = answer(200, std::string(1001, 'a'));
    over.chunked = chunked;
    server_.script("GET", "/exact", {exact});
    server_.script("GET", "/over", {over});

    HttpResult at_limit = send("GET", "/exact", {}, {}, 1000);
    ASSERT_TRUE(at_limit) << at_limit.error().text;
    EXPECT_EQ(at_limit->body, std::string(1000, 'a'));
    HttpResult past_limit = send("GET", "/over", {}, {}, 1000);
    // The failure must replace the answer altogether; a body truncated to 1000 bytes with status
    // 200 would look complete to the caller.
    ASSERT_FALSE(past_limit) << "chunked " << chunked;
    EXPECT_EQ(past_limit.error().text, "network: answer body is over 1000 bytes");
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
  EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
}

TEST_F(AgentTest, ADroppedConnectionIsATransportFailure) {
  server_.script("GET", "/drop", {testing::dropped_connection()});
  HttpResult result = send("GET", "/drop");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
  // The text must go on after the prefix, so that the message also says what went wrong.
  EXPECT_GT(result.error().text.size(), std::string("network: ").size());
}

TEST_F(AgentTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
  for (const char* scheme : {"http://", "ftp://", "HTTP://", ""}) {
    HttpResult result = send_on(*agent_, scheme + std::string("127.0.0.1:") + std::to_string(server_.port()) + "/x", "GET");
    ASSERT_FALSE(result) << scheme;
    EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentTest, UppercaseHttpsSchemeWorks) {
  HttpResult result = send_on(*agent_, "HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/x", "GET");
  ASSERT_TRUE(result) << result.error().text;
  // Nothing is scripted for /x, so the server's own 404 is the proof that the request got through.
  EXPECT_EQ(result->status, 404);
}

TEST_F(AgentTest, AServerCertificateFromAnotherCaIsRefused) {
  // This server's certificate comes from the second CA, which `agent_` was not given. Verification
  // fails during the handshake, before any HTTP request is sent, so the server records none.
  HttpsServer untrusted(ServerCert::untrusted);
  HttpResult result = send_on(*agent_, untrusted.url() + "/x", "GET");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(AgentTest, WithoutTheExtraCaTheTestServerIsNotTrusted) {
  // Differs from `agent_` only in the missing CA argument, so the refusal shows that the extra CA
  // is what lets the other tests reach this server.
  auto plain_agent = make_agent(10);
  HttpResult result = send_on(*plain_agent, server_.url() + "/x", "GET");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentTest, RedirectsAreHandedBackNotFollowed) {
  server_.script("GET", "/old", {answer(302, "moved", {{"Location", server_.url() + "/new"}})});
  // The redirect's destination is scripted as well, so following it would succeed and show up as
  // status 200, body "new" and a second recorded request.
  server_.script("GET", "/new", {answer(200, "new")});
  HttpResult result = send("GET", "/old");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(result->body, "moved");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AgentTest, SequentialRequestsShareOneConnection) {
  server_.script_prefix("GET", "/page/", {answer(200, "page")});
  server_.script("POST", "/batch", {answer(200, "ok")});
  for (int i = 0; i < 8; ++i) {
    // i = 2 and i = 5 are POSTs and the other six are GETs, so the connection has to survive
    // changes of method in both directions. The single /batch answer serves both POSTs.
    HttpResult result = i % 3 == 2 ? send("POST", "/batch", {{"Content-Type", "application/json"}}, "{}")
                                   : send("GET", "/page/" + std::to_string(i));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(server_.requests().size(), 8u);
  // Eight requests over one connection: a new handshake for any of them would raise this count.
  EXPECT_EQ(server_.connection_count(), 1);
}

TEST_F(AgentTest, HeaderValuesWithLineBreaksAreRefused) {
  // Sent as it stands, the CR LF would end the Authorization line and make "X-Injected: 1" a
  // header of its own. The agent has to refuse the request, not send it.
  HttpResult result = send("GET", "/x", {{"Authorization", "Bearer a\r\nX-Injected: 1"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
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
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->body, "done");
  // After the dropped connection there is no header to go by, so the wait is the 2000 ms passed
  // in; after the 503 its Retry-After of 0 takes the place of the computed wait.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(0)}));
  auto requests = server_.requests();
  // The dropped attempt counts too: the server had read that request before it closed the
  // connection, and the body must be the same all three times.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.body, "payload");
}

// libcurl calls such an answer HTTP/0.9 and refuses it as a protocol it
// does not speak; the URL was https://, so the fault is the server's.
TEST_F(AgentTest, AnAnswerThatIsNotHttpIsTriedThreeTimes) {
  testing::RawTlsServer raw("hello, this is not HTTP\r\n");
  std::vector<std::chrono::milliseconds> waits;
  HttpResult result = send_with_retry(
      1000, [&] { return perform(*agent_, {"GET", raw.url() + "/x", {}, {}, kLimit}); },
      [&](std::chrono::milliseconds wait) { waits.push_back(wait); });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind, FailureKind::RefusedLocally) << result.error().text;
  EXPECT_EQ(raw.completed(), 3);
  // Waits lie between attempts, so three attempts give two; none follows the last failure.
  EXPECT_EQ(waits.size(), 2u);
}

// What the stop of a phase is decided on: the kind, never the text.
TEST_F(AgentTest, EachFailureIsTypedByWhatHappened) {
  const struct {
    const char* what;
    std::string reply;
    FailureKind kind;
  } raw_cases[] = {
      {"nothing at all", "", FailureKind::ClosedBeforeHeaders},
      {"half a header", "HTTP/1.1 200 OK\r\nContent-Le", FailureKind::ClosedBeforeHeaders},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", FailureKind::CutShort},
      {"bytes that are not HTTP", "hello, this is not HTTP\r\n", FailureKind::ClosedBeforeHeaders},
  };
  for (const auto& c : raw_cases) {
    testing::RawTlsServer raw(c.reply);
    // A new agent for each case, so no connection or state left by the previous broken reply can
    // influence the kind.
    auto fresh = make_agent(10, testing::test_pki().ca_pem);
    HttpResult result = send_on(*fresh, raw.url() + "/x", "GET");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().text;
    EXPECT_TRUE(result.error().text.starts_with("network: ")) << result.error().text;
  }

  testing::Answer slow = answer(200, "late");
  // 1500 ms is longer than the time limit of 1 given to the agent below. That agent also gets the
  // test CA, so the handshake succeeds and the delay is what fails.
  slow.delay_ms = 1500;
  server_.script("GET", "/slow", {slow});
  HttpResult late = send_on(*make_agent(1, testing::test_pki().ca_pem), server_.url() + "/slow", "GET");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, FailureKind::NoAnswerInTime) << late.error().text;

  HttpsServer untrusted(ServerCert::untrusted);
  HttpResult tls = send_on(*agent_, untrusted.url() + "/x", "GET");
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, FailureKind::Tls) << tls.error().text;

  // A port that was just in use and is closed now.
  std::string closed_url;
  {
    // The server lives only inside this block: its URL is copied out, and its port is closed
    // before the request is made.
    HttpsServer gone;
    closed_url = gone.url() + "/x";
  }
  HttpResult refused = send_on(*agent_, closed_url, "GET");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::NoConnection) << refused.error().text;

  server_.script("GET", "/big", {answer(200, std::string(2000, 'x'))});
  // 2000 bytes against a limit of 1000. The server did answer here, so the kind must differ from
  // the connection failures above.
  HttpResult big = send("GET", "/big", {}, {}, 1000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, FailureKind::OverLimit);

  // Both are turned down before any traffic: the first for its scheme, the second for a line feed
  // in a header value, where a lone \n is enough. Trying port 1 for real would give a connection
  // failure instead, so the kind shows that no attempt was made.
  for (HttpResult local : {send_on(*agent_, "http://127.0.0.1:1/x", "GET"),
                           send("GET", "/x", {{"Authorization", "a\nb"}})}) {
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind, FailureKind::RefusedLocally) << local.error().text;
  }
}

// The kinds that count as no answer are those where the request was tried but no complete headers
// came back. With CutShort and OverLimit the server did respond, and with RefusedLocally it was
// never asked, so its silence says nothing about it.
TEST(FailureKind, OnlySilenceBeforeTheHeadersIsNoAnswer) {
  EXPECT_TRUE(is_no_answer(FailureKind::NoConnection));
  EXPECT_TRUE(is_no_answer(FailureKind::Tls));
  EXPECT_TRUE(is_no_answer(FailureKind::NoAnswerInTime));
  EXPECT_TRUE(is_no_answer(FailureKind::ClosedBeforeHeaders));
  EXPECT_FALSE(is_no_answer(FailureKind::CutShort));
  EXPECT_FALSE(is_no_answer(FailureKind::OverLimit));
  EXPECT_FALSE(is_no_answer(FailureKind::RefusedLocally));
}

}  // namespace
}  // namespace tallyhaven
