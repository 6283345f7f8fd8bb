#include <gtest/gtest.h>

#include "transport/http.h"

namespace tallyhaven {
namespace {

TEST(PercentEncode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a b/c:d~e", "a%20b%2Fc%3Ad~e"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"%", "%25"},
      {"é", "%C3%A9"},
      {"日", "%E6%97%A5"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"?#[]@!$'()*,;", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

}  // namespace
}  // namespace tallyhaven
