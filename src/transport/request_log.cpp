#include "transport/request_log.h"

#include <memory>
#include <utility>

#include "base/text.h"
#include "transport/forwarding_agent.h"

namespace tallyhaven {
namespace {

// What the last request was and how it ended, for the retry line that may
// follow: requests take their turns one after another (one sent ahead
// takes its turn, and its line, when its answer is taken), so the last one
// is the one being retried.
struct LastRequest {
  std::string request;  // "GET /v1/salesReports"
  std::string outcome;  // "HTTP 503" or "network: ..."
};

std::string outcome_text(const SendOutcome& outcome) {
  if (outcome) return "HTTP " + std::to_string(outcome->status);
  return "network: " + printable_line(outcome.error().detail);
}

// Only sends are logged: a connect without a request (check's look at the
// ping URL) is passed on as it is.
class LoggingAgent final : public ForwardingAgent {
 public:
  LoggingAgent(std::unique_ptr<HttpAgent> inner, std::shared_ptr<Console> console,
               std::shared_ptr<LastRequest> last)
      : ForwardingAgent(std::move(inner)), console_(std::move(console)), last_(std::move(last)) {}

  SendOutcome send(const HttpRequest& request) override {
    SendOutcome outcome = inner().send(request);
    last_->request = request.method + " " + printable_line(url_path(request.url));
    last_->outcome = outcome_text(outcome);
    console_->detail("  " + last_->request + ": " + last_->outcome + "\n");
    return outcome;
  }

  // A request sent ahead (ForwardingAgent passes it on) gets its line when
  // its turn comes and its send takes the outcome, so that the lines keep
  // the order of a run without it.

 private:
  std::shared_ptr<Console> console_;
  std::shared_ptr<LastRequest> last_;
};

}  // namespace

std::string_view url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest.remove_prefix(slash);
  const std::size_t end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

std::string wait_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count() < 0 ? 0 : wait.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto tenths = ms % 1000 / 100; tenths != 0) text += "." + std::to_string(tenths);
  return text + " s";
}

Env with_request_log(Env env) {
  auto last = std::make_shared<LastRequest>();
  std::shared_ptr<Console> console = env.console;
  env.agents = [agents = std::move(env.agents), console, last](Service service) {
    return std::unique_ptr<HttpAgent>(std::make_unique<LoggingAgent>(agents(service), console, last));
  };
  // Each of these pauses comes between two tries of the last request,
  // whatever made it worth another try (a 5xx, a 429, Google's 403 for too
  // many requests). The pauses that pace a budget running low go through
  // `pace` and are no retry.
  env.backoff = [backoff = std::move(env.backoff), console, last](std::chrono::milliseconds wait) {
    console->detail("  retry " + last->request + " in " + wait_text(wait) + ": " + last->outcome + "\n");
    backoff(wait);
  };
  return env;
}

}  // namespace tallyhaven
