#pragma once
// Pings to a Healthchecks-style monitor: "{ping_url}/start" when a run
// begins, "{ping_url}" when it ends with exit status 0 and
// "{ping_url}/fail" when it ends with any other. Each ping is tried once
// within 10 seconds; one that fails is one warning and changes nothing else.
// No ingest token or store credential is ever part of a ping: it carries no
// header of ours but its Content-Type, and only the run's own lines.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/env.h"
#include "monitor/run_record.h"

namespace tallyhaven {

class HttpAgent;

// The most bytes of a ping's body, which is what such monitors keep of one.
inline constexpr std::size_t kMostPingBodyBytes = 100 * 1000;

// The body of the ping that ends a run: "{command}: exit status {n}", the
// run's error and warning lines, then its summary line. When that would be
// more than kMostPingBodyBytes, the lines that do not fit are counted on a
// line of their own instead. Every line is made printable.
std::string ping_body(const RunRecord& record, std::string_view command, int exit_status);

// The host (and port) of an https:// URL, which is all a message shows of
// a ping URL: its path identifies the check and lets anyone ping it.
std::string url_host(std::string_view url);

class Pinger {
 public:
  // `ping_url` is https:// without a final "/".
  Pinger(const Env& env, std::string ping_url);
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // GET {ping_url}/start.
  void start();
  // POST {ping_url} (exit status 0) or {ping_url}/fail with `body`.
  void finish(int exit_status, std::string_view body);

 private:
  void send(const std::string& method, const std::string& suffix, std::string_view body,
            const std::string& label);

  const Env& env_;
  std::string url_;
  std::unique_ptr<HttpAgent> agent_;  // made at the first ping, kept for the run
};

// Resolves the host of `ping_url` and connects (TLS included) without
// sending a request; the error is the transport's "network: …" text.
std::expected<void, std::string> connect_to_ping_url(const Env& env, const std::string& ping_url);

}  // namespace tallyhaven
