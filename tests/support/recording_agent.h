#pragma once
// The HttpAgent of unit tests: records every request it is given and answers
// it with a function of the test's choosing. The per-area fakes (scripted
// queues, repeating answers) are small layers over this one.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/http.h"

namespace tallyhaven::testing {

// What the agent saw of one request.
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
  bool has_header(const std::string& name) const {
    for (const HttpHeader& h : headers) {
      if (h.name == name) return true;
    }
    return false;
  }
};

using Respond = std::function<SendOutcome(const SeenRequest&)>;

class RecordingAgent : public HttpAgent {
 public:
  // `seen` is shared with the test, which keeps reading it after the agent
  // has moved into a client.
  RecordingAgent(std::shared_ptr<std::vector<SeenRequest>> seen, Respond respond)
      : seen_(std::move(seen)), respond_(std::move(respond)) {}

  SendOutcome send(const HttpRequest& request) override {
    seen_->push_back({request.method, request.url, request.headers, std::string(request.body),
                      request.body_limit});
    return respond_(seen_->back());
  }
  // Unit tests script requests only.
  std::expected<void, std::string> connect(const std::string&) override {
    return std::unexpected(std::string("this agent cannot connect without a request"));
  }
  // Answers come at once: nothing to send ahead.
  bool send_ahead(const HttpRequest&) override { return false; }

 private:
  std::shared_ptr<std::vector<SeenRequest>> seen_;
  Respond respond_;
};

// A send that gave no answer, as the transport would hand it over.
inline SendOutcome send_failure(std::string detail, FailureKind kind = FailureKind::NoConnection) {
  return std::unexpected(SendFailure{kind, std::move(detail)});
}

// An answer as the transport would hand it over.
inline RawResponse raw_answer(long status, std::string body = {},
                              std::vector<HttpHeader> headers = {}) {
  RawResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// The answer in `routes` (URL prefix to answer) under the longest prefix
// of `url`; null when no prefix matches.
template <typename Routes>
const typename Routes::mapped_type* longest_prefix_route(const Routes& routes, std::string_view url) {
  const typename Routes::mapped_type* best = nullptr;
  std::size_t best_size = 0;
  for (const auto& [prefix, answer] : routes) {
    if (url.starts_with(prefix) && prefix.size() > best_size) {
      best = &answer;
      best_size = prefix.size();
    }
  }
  return best;
}

// A view of the request list inside a larger log object owned by `owner`.
template <typename Owner>
std::shared_ptr<std::vector<SeenRequest>> requests_of(const std::shared_ptr<Owner>& owner,
                                                      std::vector<SeenRequest>& requests) {
  return std::shared_ptr<std::vector<SeenRequest>>(owner, &requests);
}

}  // namespace tallyhaven::testing
