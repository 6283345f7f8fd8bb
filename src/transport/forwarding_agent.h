#pragma once
// An HttpAgent that passes every call on to another one, so that a wrapper
// (the request log of --verbose, a test's fault injection) overrides the
// call it is about and inherits the rest. Every call of HttpAgent is pure
// virtual, so a wrapper that forgot one would not compile instead of
// quietly refusing it.

#include <memory>
#include <utility>

#include "transport/http.h"

namespace tallyhaven {

class ForwardingAgent : public HttpAgent {
 public:
  explicit ForwardingAgent(std::unique_ptr<HttpAgent> inner) : inner_(std::move(inner)) {}

  SendOutcome send(const HttpRequest& request) override { return inner_->send(request); }
  std::expected<void, std::string> connect(const std::string& url) override { return inner_->connect(url); }
  bool send_ahead(const HttpRequest& request) override { return inner_->send_ahead(request); }

 protected:
  HttpAgent& inner() { return *inner_; }

 private:
  std::unique_ptr<HttpAgent> inner_;
};

}  // namespace tallyhaven
