#pragma once
// The environment of in-process tests: a console that keeps what was
// written, clocks the test sets, pauses that are recorded instead of slept,
// the real file system (or one that fails a chosen step), and agents the
// test hands out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "support/faulty_file_system.h"
#include "transport/http.h"

namespace tallyhaven::testing {

class CapturedConsole final : public Console {
 public:
  void out(std::string_view text) override {
    out_ += text;
    both_ += text;
  }
  void err(std::string_view text) override {
    err_ += text;
    both_ += text;
  }
  bool failed() const override { return false; }
  void progress(const ProgressStep& step) override {
    progress_ += std::string(step.phase) + " " + std::to_string(step.done) + "/" +
                 std::to_string(step.total) + " " + std::string(step.item) + "\n";
  }
  void end_progress() override { progress_ += "end\n"; }

  const std::string& out_text() const { return out_; }
  // Every progress step as "{phase} {done}/{total} {item}", and "end" for
  // each end of a phase.
  const std::string& progress_text() const { return progress_; }
  const std::string& err_text() const { return err_; }
  // Both streams in the order they were written.
  const std::string& merged_text() const { return both_; }

 private:
  std::string out_;
  std::string err_;
  std::string both_;
  std::string progress_;
};

struct TestEnv {
  std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
  std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>(system_file_system());
  std::shared_ptr<std::vector<std::chrono::milliseconds>> backoffs =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> paces =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> turns =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1'700'000'000);
  std::shared_ptr<std::int64_t> monotonic = std::make_shared<std::int64_t>(0);
  // Agents handed out by env.agents, in order of the calls; an empty list
  // gives an agent that fails every send.
  std::shared_ptr<std::vector<std::unique_ptr<HttpAgent>>> agents =
      std::make_shared<std::vector<std::unique_ptr<HttpAgent>>>();
  Env env;

  TestEnv() {
    env.console = console;
    env.files = files;
    env.backoff = [b = backoffs](std::chrono::milliseconds d) { b->push_back(d); };
    env.pace = [p = paces](std::chrono::milliseconds d) { p->push_back(d); };
    env.pause = [p = pauses](std::chrono::milliseconds d) { p->push_back(d); };
    env.turn = [t = turns](std::chrono::milliseconds d) { t->push_back(d); };
    env.clock.unix_seconds = [n = now] { return *n; };
    env.clock.monotonic_ms = [m = monotonic] { return *m; };
    env.clock.local_date = [] {
      return std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3},
                                         std::chrono::day{1}};
    };
    env.agents = [a = agents](Service) -> std::unique_ptr<HttpAgent> {
      if (a->empty()) return std::make_unique<RefusingAgent>();
      std::unique_ptr<HttpAgent> next = std::move(a->front());
      a->erase(a->begin());
      return next;
    };
  }
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  struct RefusingAgent final : HttpAgent {
    SendOutcome send(const HttpRequest&) override {
      return std::unexpected(SendFailure{FailureKind::NoConnection, "no agent was given to this test"});
    }
    std::expected<void, std::string> connect(const std::string&) override {
      return std::unexpected(std::string("no agent was given to this test"));
    }
    bool send_ahead(const HttpRequest&) override { return false; }
  };
};

// One environment shared by tests that look at neither its console nor its
// clocks (its console keeps whatever is written).
inline const Env& plain_env() {
  static TestEnv shared;
  return shared.env;
}

}  // namespace tallyhaven::testing
