#include <gtest/gtest.h>

#include "transport/http.h"
#include "support/param_names.h"

namespace tallyhaven {
namespace {

RawResponse answer_with(std::vector<HttpHeader> headers, long status = 503, std::string body = "busy") {
  RawResponse raw;
  raw.status = status;
  raw.headers = std::move(headers);
  raw.body = std::move(body);
  return raw;
}

struct RetryAfterCase {
  std::string value;
  std::optional<std::uint64_t> expected;
};

class RetryAfterValue : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterValue, IsReadOnlyAsWholeSeconds) {
  const RetryAfterCase& c = GetParam();
  HttpResult result = finish_response(answer_with({{"Retry-After", c.value}}), 100);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->retry_after, c.expected) << "value [" << c.value << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryAfterValue,
    ::testing::Values(RetryAfterCase{"120", 120}, RetryAfterCase{"0", 0}, RetryAfterCase{"+5", 5},
                      RetryAfterCase{" 7 ", 7}, RetryAfterCase{"\t9\t", 9}, RetryAfterCase{"007", 7},
                      // Waits beyond a year are clamped to one, however they are written.
                      RetryAfterCase{"31536000", 31536000}, RetryAfterCase{"31536001", 31536000},
                      RetryAfterCase{"18446744073709551615", 31536000},
                      RetryAfterCase{"18446744073709551616", 31536000},
                      RetryAfterCase{"999999999999999999999999999999", 31536000},
                      RetryAfterCase{"-1", std::nullopt}, RetryAfterCase{"1.5", std::nullopt},
                      RetryAfterCase{"", std::nullopt}, RetryAfterCase{"   ", std::nullopt},
                      RetryAfterCase{"+", std::nullopt}, RetryAfterCase{"++5", std::nullopt},
                      RetryAfterCase{"+-5", std::nullopt}, RetryAfterCase{"5 s", std::nullopt},
                      RetryAfterCase{"1 2", std::nullopt}, RetryAfterCase{"0x10", std::nullopt},
                      RetryAfterCase{"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                      RetryAfterCase{"\xD9\xA3", std::nullopt},       // ARABIC-INDIC DIGIT THREE
                      RetryAfterCase{"5\xC2\xA0", std::nullopt},      // no-break space after the number
                      RetryAfterCase{"5\r", std::nullopt}, RetryAfterCase{std::string("5\0", 2), std::nullopt}),
    [](const ::testing::TestParamInfo<RetryAfterCase>& info) {
      return testing::param_name(info.index, info.param.value);
    });

TEST(FinishResponse, OnlyTheFirstRetryAfterCountsAndNamesIgnoreCase) {
  HttpResult first_unusable = finish_response(answer_with({{"retry-after", "soon"}, {"Retry-After", "3"}}), 100);
  ASSERT_TRUE(first_unusable);
  EXPECT_EQ(first_unusable->retry_after, std::nullopt);

  HttpResult mixed_case = finish_response(answer_with({{"X-Other", "1"}, {"RETRY-after", "4"}, {"Retry-After", "9"}}), 100);
  ASSERT_TRUE(mixed_case);
  EXPECT_EQ(mixed_case->retry_after, 4u);

  HttpResult absent = finish_response(answer_with({{"Retry-After-Extra", "4"}}), 100);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->retry_after, std::nullopt);
}

TEST(FinishResponse, HandsBackStatusAndBodyOfEveryStatus) {
  for (long status : {200L, 204L, 301L, 400L, 401L, 404L, 429L, 500L, 503L}) {
    HttpResult result = finish_response(answer_with({}, status, "text of " + std::to_string(status)), 100);
    ASSERT_TRUE(result) << status;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, "text of " + std::to_string(status));
  }
}

TEST(FinishResponse, NoAnswerIsANetworkFailureOfItsKind) {
  HttpResult result = finish_response(
      std::unexpected(SendFailure{FailureKind::Tls, "Could not resolve host: nowhere"}), 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "network: Could not resolve host: nowhere");
  EXPECT_EQ(result.error().kind, FailureKind::Tls);
}

TEST(FinishResponse, BodyOverTheLimitIsANetworkFailureDespiteTheStatus) {
  RawResponse at_limit = answer_with({}, 200, std::string(10, 'x'));
  HttpResult ok = finish_response(at_limit, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 10u);

  HttpResult over = finish_response(answer_with({}, 200, std::string(11, 'x')), 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "network: answer body is over 10 bytes");

  RawResponse cut = answer_with({{"Retry-After", "1"}}, 503, std::string(4, 'x'));
  cut.body_over_limit = true;
  HttpResult flagged = finish_response(cut, 10);
  ASSERT_FALSE(flagged);
  EXPECT_EQ(flagged.error().text, "network: answer body is over 10 bytes");
}

}  // namespace
}  // namespace tallyhaven
