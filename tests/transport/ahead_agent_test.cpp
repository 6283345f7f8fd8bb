// A request sent ahead is sent once: its turn takes its outcome, any other
// request first waits for it and drops it.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/http.h"

namespace tallyhaven {
namespace {

// Answers each request with its URL as the body, and keeps the URLs in the
// order they were sent (from whichever thread).
class Echo final : public HttpAgent {
 public:
  struct Sent {
    std::mutex mutex;
    std::vector<std::string> urls;
  };
  explicit Echo(std::shared_ptr<Sent> sent) : sent_(std::move(sent)) {}
  SendOutcome send(const HttpRequest& request) override {
    {
      std::lock_guard lock(sent_->mutex);
      sent_->urls.push_back(request.method + " " + request.url + " " + std::string(request.body));
    }
    RawResponse answer;
    answer.status = 200;
    answer.body = request.url;
    return answer;
  }
  std::expected<void, std::string> connect(const std::string& url) override {
    std::lock_guard lock(sent_->mutex);
    sent_->urls.push_back("CONNECT " + url);
    return {};
  }
  bool send_ahead(const HttpRequest&) override { return false; }

 private:
  std::shared_ptr<Sent> sent_;
};

HttpRequest get(const std::string& url) { return HttpRequest{"GET", url, {}, {}, 1024}; }

std::vector<std::string> urls(const std::shared_ptr<Echo::Sent>& sent) {
  std::lock_guard lock(sent->mutex);
  return sent->urls;
}

TEST(SendAhead, ItsTurnTakesItsOutcomeWithoutSendingAgain) {
  auto sent = std::make_shared<Echo::Sent>();
  auto agent = with_send_ahead(std::make_unique<Echo>(sent));
  ASSERT_TRUE(agent->send_ahead(get("https://a.test/1")));
  SendOutcome outcome = agent->send(get("https://a.test/1"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->body, "https://a.test/1");
  EXPECT_EQ(urls(sent), (std::vector<std::string>{"GET https://a.test/1 "}));
  // The next send of the same URL is a request of its own.
  EXPECT_TRUE(agent->send(get("https://a.test/1")).has_value());
  EXPECT_EQ(urls(sent).size(), 2u);
}

TEST(SendAhead, AnotherRequestDropsTheOneAheadAfterItEnded) {
  auto sent = std::make_shared<Echo::Sent>();
  auto agent = with_send_ahead(std::make_unique<Echo>(sent));
  const std::string body = "payload";
  HttpRequest post{"POST", "https://a.test/up", {}, body, 1024};
  ASSERT_TRUE(agent->send_ahead(post));
  SendOutcome other = agent->send(get("https://a.test/2"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->body, "https://a.test/2");
  ASSERT_TRUE(agent->send_ahead(get("https://a.test/3")));
  EXPECT_TRUE(agent->connect("https://a.test").has_value());
  // Dropped: its turn sends it anew.
  EXPECT_TRUE(agent->send(get("https://a.test/3")).has_value());
  EXPECT_EQ(urls(sent), (std::vector<std::string>{"POST https://a.test/up payload", "GET https://a.test/2 ",
                                                  "GET https://a.test/3 ", "CONNECT https://a.test",
                                                  "GET https://a.test/3 "}));
}

TEST(SendAhead, AnAgentGoneWithARequestAheadWaitsForIt) {
  auto sent = std::make_shared<Echo::Sent>();
  {
    auto agent = with_send_ahead(std::make_unique<Echo>(sent));
    ASSERT_TRUE(agent->send_ahead(get("https://a.test/last")));
  }
  EXPECT_EQ(urls(sent), (std::vector<std::string>{"GET https://a.test/last "}));
}

}  // namespace
}  // namespace tallyhaven
