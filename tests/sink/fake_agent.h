#pragma once
// An HttpAgent that records each request and hands back scripted answers,
// and a sleeper that records instead of waiting.

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "transport/http.h"

namespace tallyhaven::testing {

struct SentRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::size_t body_limit = 0;
};

struct AgentLog {
  std::vector<SentRequest> requests;
  std::deque<SendOutcome> answers;  // the last one repeats when they run out
  std::vector<std::chrono::milliseconds> sleeps;
};

inline SendOutcome answer(long status, std::string body = "",
                          std::vector<HttpHeader> headers = {}) {
  return RawResponse{status, std::move(headers), std::move(body), false};
}

class FakeAgent : public HttpAgent {
 public:
  explicit FakeAgent(std::shared_ptr<AgentLog> log) : log_(std::move(log)) {}
  SendOutcome send(const HttpRequest& request) override {
    log_->requests.push_back(
        {request.method, request.url, request.headers, std::string(request.body), request.body_limit});
    if (log_->answers.empty()) return answer(200, "{}");
    SendOutcome next = log_->answers.front();
    if (log_->answers.size() > 1) log_->answers.pop_front();
    return next;
  }

 private:
  std::shared_ptr<AgentLog> log_;
};

inline Sleeper recording_sleeper(const std::shared_ptr<AgentLog>& log) {
  return [log](std::chrono::milliseconds ms) { log->sleeps.push_back(ms); };
}

}  // namespace tallyhaven::testing
