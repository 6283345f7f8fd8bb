#pragma once
// An HttpAgent for unit tests: hands out scripted outcomes in order and keeps
// a copy of every request it was given.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "transport/http.h"

namespace tallyhaven::testing {

struct SeenRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::size_t body_limit = 0;

  // The value of the first header named `name` (exact case), or "".
  std::string header(const std::string& name) const {
    for (const HttpHeader& h : headers) {
      if (h.name == name) return h.value;
    }
    return {};
  }
};

inline RawResponse answer(long status, std::string body,
                          std::vector<HttpHeader> headers = {}) {
  RawResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class ScriptedAgent : public HttpAgent {
 public:
  // Shared with the test after the agent moved into a client.
  struct Log {
    std::vector<SeenRequest> requests;
    std::deque<SendOutcome> script;
    // Used once the script is empty, when set.
    std::function<SendOutcome(const HttpRequest&)> fallback;
  };

  explicit ScriptedAgent(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  SendOutcome send(const HttpRequest& request) override {
    log_->requests.push_back({request.method, request.url, request.headers,
                              std::string(request.body), request.body_limit});
    if (!log_->script.empty()) {
      SendOutcome next = std::move(log_->script.front());
      log_->script.pop_front();
      return next;
    }
    if (log_->fallback) return log_->fallback(request);
    return std::unexpected(std::string("script exhausted"));
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace tallyhaven::testing
