#include <gtest/gtest.h>

#include "transport/http.h"

namespace tallyhaven {
namespace {

RateLimit hour(std::uint64_t limit, std::uint64_t left) {
  RateLimit seen;
  seen.hour_limit = limit;
  seen.hour_left = left;
  return seen;
}

TEST(ParseRateLimit, ReadsEveryFormAndIgnoresWhatItDoesNotKnow) {
  RateLimit both = hour(3600, 3121);
  both.minute_limit = 150;
  both.minute_left = 149;
  RateLimit minute_only;
  minute_only.minute_limit = 150;
  minute_only.minute_left = 0;
  RateLimit left_only;
  left_only.hour_left = 7;
  const struct {
    const char* header;
    RateLimit seen;
  } cases[] = {
      {"user-hour-lim:3600;user-hour-rem:3121;", hour(3600, 3121)},
      {"user-hour-lim:3600;user-hour-rem:3121", hour(3600, 3121)},
      {"user-hour-rem:3121;user-hour-lim:3600;", hour(3600, 3121)},
      {"user-hour-lim:3600;user-hour-rem:3121;user-minute-lim:150;user-minute-rem:149;", both},
      {"user-minute-rem:149;user-hour-lim:3600;user-minute-lim:150;user-hour-rem:3121", both},
      {" user-hour-lim : 3600 ; User-Hour-Rem:3121 ;", hour(3600, 3121)},
      {"user-day-lim:90000;user-hour-lim:3600;something;user-hour-rem:3121;;", hour(3600, 3121)},
      {"user-minute-lim:150;user-minute-rem:0", minute_only},
      {"user-hour-lim:3600.5;user-hour-rem:7", left_only},
      {"user-hour-lim:-1;user-hour-rem:7;user-minute-lim:", left_only},
      {"user-hour-lim:99999999999999999999999;user-hour-rem:7", left_only},
      {"", RateLimit{}},
      {";;;", RateLimit{}},
      {"garbage", RateLimit{}},
      {"user-hour-lim=3600, user-hour-rem=3121", RateLimit{}},
      {"\x01\xff:\x80;", RateLimit{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rate_limit(c.header), c.seen) << c.header;
  }
}

TEST(FinishResponse, TakesTheRateLimitHeaderWhateverItsCase) {
  RawResponse raw;
  raw.status = 200;
  raw.headers = {{"x-rate-limit", "user-hour-lim:3600;user-hour-rem:5;"}, {"X-Rate-Limit", "user-hour-rem:9"}};
  HttpResult result = finish_response(raw, 100);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rate_limit, hour(3600, 5));

  raw.headers.clear();
  result = finish_response(raw, 100);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rate_limit, RateLimit{});
}

}  // namespace
}  // namespace tallyhaven
