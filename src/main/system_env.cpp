#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/env.h"
#include "transport/forwarding_agent.h"
#include "transport/http.h"

namespace tallyhaven {

namespace {

// How soon a wait notices a stop: a signal that lands just before the
// sleep starts does not interrupt it.
constexpr std::chrono::milliseconds kStopCheckEvery{100};

// Sleeps `wait`, or less once a stop is asked.
void sleep_unless_stopped(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (stop_signal() == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kStopCheckEvery));
  }
}

// Once a stop is asked, a request is not sent: the run hurries to its end,
// where the ping that tells of the stop still goes out on its own agent.
// A request that went out ahead of its turn before the stop is passed on
// at its turn all the same: it was sent, so its answer is the one to
// record, and only its turn lets it end while its body is still there.
class StoppableAgent final : public ForwardingAgent {
 public:
  explicit StoppableAgent(std::unique_ptr<HttpAgent> inner) : ForwardingAgent(std::move(inner)) {}

  SendOutcome send(const HttpRequest& request) override {
    const bool its_turn = ahead_ && ahead_->method == request.method && ahead_->url == request.url;
    ahead_.reset();
    if (const int signal = stop_signal(); signal != 0 && !its_turn) {
      return std::unexpected(
          SendFailure{FailureKind::RefusedLocally, "not sent: the run was stopped by " + signal_name(signal)});
    }
    return inner().send(request);
  }
  std::expected<void, std::string> connect(const std::string& url) override {
    ahead_.reset();
    return inner().connect(url);
  }
  bool send_ahead(const HttpRequest& request) override {
    ahead_.reset();
    if (stop_signal() != 0 || !inner().send_ahead(request)) return false;
    ahead_ = Ahead{request.method, request.url};
    return true;
  }

 private:
  struct Ahead {
    std::string method;
    std::string url;
  };
  std::optional<Ahead> ahead_;  // the request in flight ahead of its turn
};

}  // namespace

Env system_env(std::string extra_trusted_pem) {
  // Before the agents and the files, which open descriptors of their own.
  const StandardStreams closed = open_closed_standard_streams();
  Env env;
  env.agents = [curl = curl_agents(std::move(extra_trusted_pem))](Service service) -> std::unique_ptr<HttpAgent> {
    std::unique_ptr<HttpAgent> agent = curl(service);
    if (service == Service::Monitor) return agent;
    return std::make_unique<StoppableAgent>(std::move(agent));
  };
  env.backoff = sleep_unless_stopped;
  env.pace = sleep_unless_stopped;
  env.pause = sleep_unless_stopped;
  env.files = system_file_system();
  env.console = system_console(closed);
  return env;
}

}  // namespace tallyhaven
