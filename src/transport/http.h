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

// What went wrong with a request that gave no usable answer.
enum class FailureKind {
  NoConnection,          // name resolution, connection refused, host unreachable
  Tls,                   // the TLS handshake or the certificate check failed
  NoAnswerInTime,        // the time limit ran out before the answer's headers
  ClosedBeforeHeaders,   // the connection closed before the answer's headers ended
  CutShort,              // the headers came, the body did not finish
  OverLimit,             // the body was longer than the request's limit
  RefusedLocally,        // never sent: not https://, a header with a line break,
                         // a URL outside the service's base, a token not signed
};

// True for the kinds that mean the service (or the network) gave no answer
// at all: no connection, TLS, nothing before the headers. An answer cut
// short or too long is an answer, and a local refusal never left.
bool is_no_answer(FailureKind kind);

// One send that gave no answer; `detail` has no prefix.
struct SendFailure {
  FailureKind kind = FailureKind::NoConnection;
  std::string detail;
};

// What one send produced before it is judged by finish_response.
struct RawResponse {
  long status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  bool body_over_limit = false;  // the answer had more than body_limit bytes
};

using SendOutcome = std::expected<RawResponse, SendFailure>;

// App Store Connect's X-Rate-Limit header, e.g.
// "user-hour-lim:3600;user-hour-rem:3121;": the request budget of the key
// for the rolling hour and, on some answers, the minute. A key that is
// missing or not a whole number leaves its field empty.
struct RateLimit {
  std::optional<std::uint64_t> hour_limit;
  std::optional<std::uint64_t> hour_left;
  std::optional<std::uint64_t> minute_limit;
  std::optional<std::uint64_t> minute_left;
  bool operator==(const RateLimit&) const = default;
};

// Reads every form the service sends: keys in any order, with or without
// a final ";", unknown keys skipped. A malformed part is skipped, never an
// error; nothing usable gives an empty RateLimit.
RateLimit parse_rate_limit(std::string_view value);

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> retry_after;  // seconds, when usable
  RateLimit rate_limit;                      // from X-Rate-Limit; empty when absent
};

// A request that gave no usable answer. `text` is "network: {detail}", the
// wording shown to the user; decisions look at `kind` only.
struct TransportFailure {
  FailureKind kind = FailureKind::NoConnection;
  std::string text;
};

using HttpResult = std::expected<HttpAnswer, TransportFailure>;

// A failure of `kind` with the text "network: {detail}".
TransportFailure network_failure(FailureKind kind, std::string_view detail);

// One connection-keeping client. Implementations: the libcurl agent of
// make_agent, and fakes in unit tests.
class HttpAgent {
 public:
  virtual ~HttpAgent() = default;
  // Sends the request and reads at most request.body_limit answer bytes.
  virtual SendOutcome send(const HttpRequest& request) = 0;
  // Resolves the host of the https:// `url` and connects to it, TLS
  // included, without sending any request. The error is the detail, as for
  // send. A wrapper passes it on (transport/forwarding_agent.h).
  virtual std::expected<void, std::string> connect(const std::string& url) = 0;
  // Starts `request` now, ahead of its turn, so that it is in flight while
  // the run talks to another service; the next send of the same method
  // and URL takes its outcome instead of sending (its other headers may
  // differ: a token signed anew). Any other send or connect first waits
  // for it and drops it. At most one is ahead at a time; nothing of the
  // run but this agent's connection is touched while it is in flight. The
  // body is borrowed as for send: it must outlive the request's turn.
  // False when this agent cannot (nothing was started).
  virtual bool send_ahead(const HttpRequest& request) = 0;
};

// `inner` with send_ahead: the request ahead runs on a thread of its own
// that calls nothing but inner's send.
std::unique_ptr<HttpAgent> with_send_ahead(std::unique_ptr<HttpAgent> inner);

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
// "network: {detail}" of its kind; otherwise status, body, the first usable
// Retry-After (an unsigned decimal number of seconds) and X-Rate-Limit.
HttpResult finish_response(SendOutcome outcome, std::size_t limit);

// Sends `request` on `agent` and judges it with its body_limit.
HttpResult perform(HttpAgent& agent, const HttpRequest& request);

using HttpAttempt = std::function<HttpResult()>;

class Phase;            // collect/phase.h, the RetryWatch of the collectors' clients
class RetryWatch;       // transport/retry_watch.h
class ServiceStanding;  // transport/retry_watch.h
class QuotaPacer;       // transport/quota_pacer.h

// How a service's own client reads one answer, for the retries: every
// service words its refusals its own way, and the transport knows none.
enum class AnswerClass {
  Final,        // the answer stands: a success, or an error the caller judges
  Retry,        // a passing fault: 429, 5xx
  RateRefusal,  // "too many requests" in another form than 429: tried again like it
  QuotaUsedUp,  // the request budget is spent: not tried again, the phase stops
};

// The reading without a client's own: 429 and statuses from 500 up are
// tried again, the rest stands.
AnswerClass plain_answer_class(const HttpAnswer& answer);

// How the requests to one service are tried again, waited for and paced.
struct Retrying {
  std::uint64_t base_delay_ms = 1000;
  Sleeper sleep;                // the waits between tries, through the run's environment
  Sleeper pause;                // the pacing pauses before a request; `sleep` when empty
  std::string_view service;     // its name in stop lines, e.g. "App Store Connect"
  RetryWatch* phase = nullptr;  // the phase the request belongs to, when one runs
  QuotaPacer* pacer = nullptr;  // the key's request budget (App Store Connect)
  // The service's standing over the run: a service found down gets one
  // try, one stopped for quota or a long wait none.
  ServiceStanding* health = nullptr;
  // The service's reading of an answer; plain_answer_class when empty.
  std::function<AnswerClass(const HttpAnswer&)> classify;
  // Told of every retry wait before it is slept, with the outcome that
  // caused it; none by default.
  std::function<void(std::chrono::milliseconds wait, const HttpResult& last)> on_wait;
};

// At most three tries of `attempt`; retries transport failures other than
// local refusals and the answers that `classify` calls Retry or
// RateRefusal; waits Retry-After (at most 300 s) or base × 2^try. A 429
// that asks for more than 300 s, or an answer classed QuotaUsedUp, is not
// tried again. With a phase, every wait, and the time of every try that got
// no answer, counts against the phase's waiting budget, and a wait that
// would overrun it is not taken: the phase stops instead. With a pacer, a
// budget under its reserve is spread out by pauses before each request.
// With a health, a service stopped earlier in the run is not sent to (a
// local refusal saying why), and one found down gets a single try. The
// last outcome is returned unchanged.
HttpResult send_with_retry(const Retrying& how, const HttpAttempt& attempt);

// The same without phase or pacer.
HttpResult send_with_retry(std::uint64_t base_delay_ms, const HttpAttempt& attempt,
                           const Sleeper& sleep);

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tallyhaven
