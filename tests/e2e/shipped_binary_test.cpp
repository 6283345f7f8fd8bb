// The shipped program reads none of the end-to-end build's variables: given
// all of them, it still trusts only the built-in roots, so a local server
// with the test certificate is refused before anything is sent to it.

#include <gtest/gtest.h>

#include <string>

#include "support/e2e_env.h"
#include "support/raw_tls_server.h"

namespace tallyhaven {
namespace {

using testing::E2eEnv;

class TestVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"test-token\"\n");
    env_.write_work_file("sales.csv", "day,units\n2024-01-02,3\n");
    env_.set_env("TALLYHAVEN_TEST_PLAY_BASE", server_.url());
  }
  testing::RunResult push_with(const char* binary) {
    testing::RunOptions options;
    options.args = {"push", "sales.csv", "--kind", "tallyhaven_csv", "--period", "2024-01-02"};
    options.env = env_.env();
    options.cwd = env_.work().string();
    // The first try tells all: later tries meet the same certificate.
    options.kill_when = [this] { return server_.tried() >= 1; };
    return testing::run_binary(binary, options);
  }

  testing::RawTlsServer server_;
  E2eEnv env_;
};

TEST_F(TestVariables, TheEndToEndBuildTrustsTheTestCertificate) {
  ASSERT_TRUE(env_.env().contains("TALLYHAVEN_TEST_EXTRA_CA"));
  ASSERT_TRUE(env_.env().contains("TALLYHAVEN_TEST_SKIP_RETRY_WAITS"));
  push_with(TALLYHAVEN_E2E_BINARY);
  EXPECT_GE(server_.completed(), 1);
  EXPECT_TRUE(server_.received_bytes());
}

TEST_F(TestVariables, TheShippedProgramRefusesTheTestCertificateAndSendsNothing) {
  push_with(TALLYHAVEN_BINARY);
  EXPECT_GE(server_.tried(), 1);
  EXPECT_EQ(server_.completed(), 0);
  EXPECT_FALSE(server_.received_bytes());
}

}  // namespace
}  // namespace tallyhaven
