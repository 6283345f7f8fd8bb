// A request sent ahead of its turn: the fetch of the next item goes out
// while the current item is uploaded to another service. Its thread calls
// only the inner agent's send; everything else of the request (its retries,
// its waits, the lines that tell of it, what the phase learns from it)
// happens on the run's thread when the request's turn comes, as it would
// without it.

#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "transport/http.h"

namespace tallyhaven {
namespace {

class AheadAgent final : public HttpAgent {
 public:
  explicit AheadAgent(std::unique_ptr<HttpAgent> inner) : inner_(std::move(inner)) {}
  AheadAgent(const AheadAgent&) = delete;
  AheadAgent& operator=(const AheadAgent&) = delete;
  ~AheadAgent() override { (void)settle(); }

  SendOutcome send(const HttpRequest& request) override {
    if (std::unique_ptr<Ahead> ahead = settle()) {
      if (ahead->request.method == request.method && ahead->request.url == request.url) {
        return std::move(ahead->outcome);
      }
    }
    return inner_->send(request);
  }

  std::expected<void, std::string> connect(const std::string& url) override {
    (void)settle();
    return inner_->connect(url);
  }

  bool send_ahead(const HttpRequest& request) override {
    (void)settle();
    auto ahead = std::make_unique<Ahead>();
    ahead->request = request;
    Ahead* running = ahead.get();
    HttpAgent* inner = inner_.get();
    try {
      ahead->thread = std::thread([running, inner] {
        try {
          running->outcome = inner->send(running->request);
        } catch (const std::exception& e) {
          running->outcome = std::unexpected(SendFailure{FailureKind::RefusedLocally, e.what()});
        }
      });
    } catch (const std::exception&) {
      return false;  // no thread: the request goes at its turn
    }
    ahead_ = std::move(ahead);
    return true;
  }

 private:
  struct Ahead {
    HttpRequest request;  // its body borrowed from the caller, as for send
    std::thread thread;
    SendOutcome outcome = std::unexpected(SendFailure{FailureKind::RefusedLocally, "not sent"});
  };

  // Waits for the request ahead, if one is, and hands it over.
  std::unique_ptr<Ahead> settle() {
    if (ahead_ && ahead_->thread.joinable()) ahead_->thread.join();
    return std::move(ahead_);
  }

  std::unique_ptr<HttpAgent> inner_;
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace

std::unique_ptr<HttpAgent> with_send_ahead(std::unique_ptr<HttpAgent> inner) {
  return std::make_unique<AheadAgent>(std::move(inner));
}

}  // namespace tallyhaven
