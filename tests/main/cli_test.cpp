// The program entry as main() calls it, in a test environment.

#include "main/cli.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

// args is taken by value because argv points into its strings, which must live until run_program
// returns. The program name is inserted first: inserting after the pointers were collected could
// move the strings and leave argv dangling.
int run(testing::TestEnv& test, std::vector<std::string> args) {
  args.insert(args.begin(), "tallyhaven-collect");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return run_program(static_cast<int>(argv.size()), argv.data(), test.env);
}

TEST(RunProgram, AnExceptionFromBelowEndsTheRunWithAnInternalErrorLine) {
  struct Case {
    std::function<void()> fault;
    std::string line;
  };
  // The three rows cover an exception with its own text, a standard one, and a thrown int, which
  // has no what() and so gets the fixed wording.
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "error: internal error: boom\n"},
      {[] { throw std::bad_alloc(); }, "error: internal error: std::bad_alloc\n"},
      {[] { throw 42; }, "error: internal error: unknown exception\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string config = dir.write("c.toml", "token = \"t\"\n");
    dir.write("r.csv", "a\n");
    testing::TestEnv test;
    // The fault fires when the run asks for an agent, so the push needs arguments that carry it
    // that far. The return only completes the lambda's type, since each fault throws.
    test.env.agents = [&c](Service) -> std::unique_ptr<HttpAgent> {
      c.fault();
      return nullptr;
    };
    EXPECT_EQ(run(test, {"--config", config, "push", (dir.path() / "r.csv").string(), "--kind",
                         "google_sales", "--period", "2024-01"}),
              1);
    EXPECT_EQ(test.console->err_text(), c.line);
  }
}

}  // namespace
}  // namespace tallyhaven
