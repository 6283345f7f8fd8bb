#pragma once
// The HTTP transport that every service shares: one agent per service for the
// run (so sequential requests reuse one TLS connection), answers read up to a
// per-request byte limit, and retries with back-off.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/env.h"

namespace tallyhaven {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One complete request. `body` is borrowed: it must outlive the send.
struct HttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;     // must be https://
  std::vector<HttpHeader> headers;
  std::string_view body;
  std::size_t body_limit = 0;  // most answer body bytes accepted
};

// What one send produced before it is judged by finish_response.
struct RawResponse {
  long status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  bool body_over_limit = false;  // the answer had more than body_limit bytes
};

// The error is the detail of a failure that gave no usable answer
// (resolution, connection, TLS, time limit, ...), without a prefix.
using SendOutcome = std::expected<RawResponse, std::string>;

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> retry_after;  // seconds, when usable
};

// The error text of a transport failure always begins with "network: ".
using HttpResult = std::expected<HttpAnswer, std::string>;

// One connection-keeping client. Implementations: the libcurl agent of
// make_agent, and fakes in unit tests.
class HttpAgent {
 public:
  virtual ~HttpAgent() = default;
  // Sends the request and reads at most request.body_limit answer bytes.
  virtual SendOutcome send(const HttpRequest& request) = 0;
  // Resolves the host of the https:// `url` and connects to it, TLS
  // included, without sending any request. The error is the detail, as for
  // send. Agents that only answer requests refuse it.
  virtual std::expected<void, std::string> connect(const std::string& url) {
    (void)url;
    return std::unexpected(std::string("this agent cannot connect without a request"));
  }
};

// A libcurl agent whose every attempt (connect, send, read) must finish
// within `seconds`. Verifies certificates against the built-in roots plus
// `extra_trusted_pem` (PEM certificates; empty for the shipped program) and
// only speaks https://. Cannot fail; a broken set-up shows on the first send.
std::unique_ptr<HttpAgent> make_agent(long seconds, const std::string& extra_trusted_pem = {});

// The time limit of one attempt to `service`: 300 s for the ingest service,
// 180 s for App Store Connect, 120 s for Google, 10 s for a monitor's ping.
long service_time_limit(Service service);

// libcurl agents for each service with its time limit, trusting the
// built-in roots plus `extra_trusted_pem`.
AgentFactory curl_agents(std::string extra_trusted_pem = {});

// Judges one send: no answer or a body over `limit` is the failure
// "network: {detail}"; otherwise status, body and the first usable
// Retry-After (an unsigned decimal number of seconds).
HttpResult finish_response(SendOutcome outcome, std::size_t limit);

// Sends `request` on `agent` and judges it with its body_limit.
HttpResult perform(HttpAgent& agent, const HttpRequest& request);

using HttpAttempt = std::function<HttpResult()>;

// At most three tries of `attempt`; retries transport failures, 429 and
// statuses from 500 up; waits Retry-After (at most 300 s) or base × 2^try.
// The last outcome is returned unchanged.
HttpResult send_with_retry(std::uint64_t base_delay_ms, const HttpAttempt& attempt,
                           const Sleeper& sleep);

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tallyhaven
