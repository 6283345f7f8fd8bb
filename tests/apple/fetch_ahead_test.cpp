// A report fetched ahead of its turn is the very request its turn sends, and
// none goes ahead that pacing would hold back or that goes to a service the
// run has given up on.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "apple_fixture.h"

namespace tallyhaven {
namespace {

// Keeps what it was asked to send ahead; sends nothing itself.
class AheadRecorder final : public HttpAgent {
 public:
  explicit AheadRecorder(std::shared_ptr<std::optional<HttpRequest>> ahead) : ahead_(std::move(ahead)) {}
  SendOutcome send(const HttpRequest&) override {
    return std::unexpected(SendFailure{FailureKind::RefusedLocally, "not in this test"});
  }
  bool send_ahead(const HttpRequest& request) override {
    *ahead_ = request;
    return true;
  }
  std::expected<void, std::string> connect(const std::string&) override {
    return std::unexpected(std::string("not in this test"));
  }

 private:
  std::shared_ptr<std::optional<HttpRequest>> ahead_;
};

struct Ahead {
  testing::AppleFixture apple;
  AppleClient client = apple.client();
  std::shared_ptr<std::optional<HttpRequest>> sent = std::make_shared<std::optional<HttpRequest>>();

  Ahead() {
    client.agent = std::make_unique<AheadRecorder>(sent);
    client.quota = QuotaPacer(apple.test.env.clock.monotonic_ms);
  }
};

TEST(SignedGetAhead, SendsTheRequestOfTheTurnToCome) {
  Ahead a;
  signed_get_ahead(a.client, "/v1/salesReports?filter[reportDate]=2025-02-28", "application/a-gzip");
  ASSERT_TRUE(a.sent->has_value());
  const HttpRequest& r = **a.sent;
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://asc.test/v1/salesReports?filter[reportDate]=2025-02-28");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_TRUE(r.headers[0].value.starts_with("Bearer ey")) << r.headers[0].value;
  EXPECT_EQ(r.headers[1].value, "application/a-gzip");
}

TEST(SignedGetAhead, NothingThatPacingOrTheRunsHealthHoldsBack) {
  {
    // A minute's budget under its reserve: the next request waits its share.
    Ahead a;
    RateLimit low;
    low.minute_limit = 100;
    low.minute_left = 3;
    a.client.quota.note(low);
    ASSERT_GT(a.client.quota.pause_before_next().count(), 0);
    signed_get_ahead(a.client, "/v1/salesReports", "application/a-gzip");
    EXPECT_FALSE(a.sent->has_value());
    // Once the pause has passed, it may go.
    *a.apple.test.monotonic += a.client.quota.pause_before_next().count();
    signed_get_ahead(a.client, "/v1/salesReports", "application/a-gzip");
    EXPECT_TRUE(a.sent->has_value());
  }
  {
    Ahead a;
    a.client.health.mark(kAppStoreConnect, ServiceHealth::Standing::Down, "gave no answer");
    signed_get_ahead(a.client, "/v1/salesReports", "application/a-gzip");
    EXPECT_FALSE(a.sent->has_value());
  }
  {
    // A path that leaves the API base is refused at its turn; it never goes ahead.
    Ahead a;
    signed_get_ahead(a.client, "@evil.example/v1/apps", "application/json");
    EXPECT_FALSE(a.sent->has_value());
  }
}

}  // namespace
}  // namespace tallyhaven
