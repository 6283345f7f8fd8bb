#include "support/process.h"

#include <gtest/gtest.h>

namespace tallyhaven::testing {
namespace {

TEST(RunBinary, CapturesBothStreamsStatusAndInput) {
  RunOptions options;
  options.args = {"-c", "cat; echo oops >&2; exit 3"};
  options.stdin_bytes = "hello\n";
  RunResult r = run_binary("/bin/sh", options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunBinary, LargeOutputOnBothStreamsDoesNotDeadlock) {
  RunOptions options;
  options.args = {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"};
  RunResult r = run_binary("/bin/sh", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunBinary, GivesOnlyTheGivenEnvironmentAndFolder) {
  RunOptions options;
  options.args = {"-c", "echo \"$ONLY|$HOME\"; pwd"};
  options.env = {{"ONLY", "yes"}};
  options.cwd = "/tmp";
  RunResult r = run_binary("/bin/sh", options);
  EXPECT_EQ(r.out, "yes|\n/tmp\n");
}

TEST(RunBinary, ReportsSignalAs128Plus) {
  RunOptions options;
  options.args = {"-c", "kill -9 $$"};
  EXPECT_EQ(run_binary("/bin/sh", options).status, 128 + 9);
}

}  // namespace
}  // namespace tallyhaven::testing
