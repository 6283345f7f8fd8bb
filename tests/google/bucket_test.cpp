/*
 * Runs one table of configured bucket settings through normalize_bucket. Each row either names the
 * bare bucket expected or, with an empty `expected`, asks for the error that quotes the setting.
 */
#include <gtest/gtest.h>

#include <string>

#include "google/client.h"
#include "support/param_names.h"

namespace tallyhaven {
namespace {

struct BucketCase {
  std::string configured;
  std::string expected;  // empty: refused
};

class NormalizeBucket : public ::testing::TestWithParam<BucketCase> {};

TEST_P(NormalizeBucket, GivesTheBareNameOrQuotesTheValueAsWritten) {
  const BucketCase& c = GetParam();
  auto result = normalize_bucket(c.configured);
  if (c.expected.empty()) {
    // `*result` is evaluated only when the assertion fails, which is just when there is a value to
    // print.
    ASSERT_FALSE(result.has_value()) << *result;
    // The quoted text is the untrimmed setting, so three blanks show up as three blanks.
    EXPECT_EQ(result.error(), "google: `" + c.configured +
                                  "` is not a Cloud Storage bucket name (Play Console → Download "
                                  "reports → Copy Cloud Storage URI)");
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NormalizeBucket,
    ::testing::Values(BucketCase{"gs://my-bucket/", "my-bucket"},
                      BucketCase{"  gs://my-bucket/sales/  ", "my-bucket"},
                      BucketCase{"gs://gs://my-bucket", "my-bucket"},
                      BucketCase{"pubsite_prod_rev_01234567890987654321", "pubsite_prod_rev_01234567890987654321"},
                      BucketCase{"my.bucket-1///", "my.bucket-1"},
                      BucketCase{"abc", "abc"},
                      BucketCase{std::string(222, 'a'), std::string(222, 'a')},
                      BucketCase{"My-Bucket", ""},
                      BucketCase{"ab", ""},
                      BucketCase{std::string(223, 'a'), ""},
                      BucketCase{"gs://", ""},
                      BucketCase{"", ""},
                      BucketCase{"   ", ""},
                      BucketCase{"/my-bucket", ""},
                      BucketCase{"my bucket", ""},
                      BucketCase{"s3://my-bucket", ""},
                      BucketCase{"bücket", ""}),
    [](const ::testing::TestParamInfo<BucketCase>& info) {
      return testing::param_name(info.index, info.param.configured);
    });

}  // namespace
}  // namespace tallyhaven
