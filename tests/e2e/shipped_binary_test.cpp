// The test-only hooks exist in the end-to-end build and nowhere else: the
// shipped program never reads them, so nothing outside can make it trust an
// extra certificate or send Play requests elsewhere.

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "support/e2e_env.h"
#include "support/https_server.h"

namespace tallyhaven {
namespace {

using testing::E2eEnv;
using testing::HttpsServer;

bool binary_contains(const char* binary, const std::string& text) {
  auto bytes = read_whole_file(binary);
  EXPECT_TRUE(bytes) << binary;
  return bytes && bytes->find(text) != std::string::npos;
}

TEST(ShippedBinary, HoldsNoTestHookNames) {
  for (const char* name :
       {"TALLYHAVEN_TEST_EXTRA_CA", "TALLYHAVEN_TEST_PLAY_BASE", "TALLYHAVEN_TEST_SKIP_RETRY_WAITS"}) {
    EXPECT_FALSE(binary_contains(TALLYHAVEN_BINARY, name)) << name;
    EXPECT_TRUE(binary_contains(TALLYHAVEN_E2E_BINARY, name)) << name;
  }
}

// The end-to-end build trusts the test CA named in its environment. (The
// shipped program's refusal is not run here: its real retry pauses would
// make the test wait six seconds; the agent's own tests cover an agent
// without the extra CA.)
class ExtraCaOnlyInTestBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script("POST", "/api/ingest/v1/report", {testing::json_answer(200, R"({"status":"ok","rows":1})")});
    env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"test-token\"\n");
    env_.write_work_file("sales.csv", "day,units\n2024-01-02,3\n");
  }
  std::vector<std::string> push_args() const {
    return {"push", "sales.csv", "--kind", "tallyhaven_csv", "--period", "2024-01-02"};
  }

  HttpsServer server_;
  E2eEnv env_;
};

TEST_F(ExtraCaOnlyInTestBuild, TestBuildReachesTheServer) {
  testing::RunResult result = env_.run(push_args());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "day,units\n2024-01-02,3\n");
  EXPECT_EQ(server_.connection_count(), 1);
}

}  // namespace
}  // namespace tallyhaven
