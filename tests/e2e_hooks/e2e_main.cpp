// The end-to-end test build of the program: the shipped program's code in
// an environment that trusts the test CA, reaches a local stand-in for the
// Play Developer API, retries without the back-off pauses (or writes them
// down), lets a test end each pause of `watch --every` and can send every
// request at its turn (none ahead), all set by variables that only this
// build reads.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/cli.h"
#include "transport/http.h"

namespace {

// An agent that sends every request at its turn: the run as it was before
// requests could go ahead, for the tests that compare the two.
class AtItsTurnAgent final : public tallyhaven::HttpAgent {
 public:
  explicit AtItsTurnAgent(std::unique_ptr<tallyhaven::HttpAgent> inner) : inner_(std::move(inner)) {}
  tallyhaven::SendOutcome send(const tallyhaven::HttpRequest& request) override { return inner_->send(request); }
  std::expected<void, std::string> connect(const std::string& url) override { return inner_->connect(url); }
  bool send_ahead(const tallyhaven::HttpRequest&) override { return false; }

 private:
  std::unique_ptr<tallyhaven::HttpAgent> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<tallyhaven::FileSystem> files = tallyhaven::system_file_system();
  std::string extra_ca;
  if (const char* ca = std::getenv("TALLYHAVEN_TEST_EXTRA_CA"); ca != nullptr && *ca != '\0') {
    if (auto pem = files->read_file(ca, 1024 * 1024)) extra_ca = std::move(*pem);
  }
  tallyhaven::Env env = tallyhaven::system_env(extra_ca);
  // Every agent with this time limit in seconds, for services that never answer.
  if (const char* seconds = std::getenv("TALLYHAVEN_TEST_AGENT_SECONDS"); seconds != nullptr && *seconds != '\0') {
    env.agents = [limit = std::strtol(seconds, nullptr, 10), pem = extra_ca](tallyhaven::Service) {
      return tallyhaven::make_agent(limit, pem);
    };
  }
  if (const char* play = std::getenv("TALLYHAVEN_TEST_PLAY_BASE"); play != nullptr && *play != '\0') {
    env.bases.play_applications = play;
  }
  if (const char* skip = std::getenv("TALLYHAVEN_TEST_SKIP_RETRY_WAITS");
      skip != nullptr && std::string_view(skip) == "1") {
    env.backoff = [](std::chrono::milliseconds) {};
    env.pace = [](std::chrono::milliseconds) {};
  }
  // Each pause between tries or requests appended in milliseconds, one a
  // line, instead of being slept.
  if (const char* log = std::getenv("TALLYHAVEN_TEST_WAIT_LOG"); log != nullptr && *log != '\0') {
    env.backoff = [path = std::string(log)](std::chrono::milliseconds wait) {
      if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(wait.count()));
        std::fclose(file);
      }
    };
    env.pace = env.backoff;
  }
  if (const char* turn = std::getenv("TALLYHAVEN_TEST_NO_SEND_AHEAD"); turn != nullptr && std::string_view(turn) == "1") {
    env.agents = [agents = std::move(env.agents)](tallyhaven::Service service) {
      return std::unique_ptr<tallyhaven::HttpAgent>(std::make_unique<AtItsTurnAgent>(agents(service)));
    };
  }
  if (const char* wait = std::getenv("TALLYHAVEN_TEST_STATE_LOCK_WAIT_MS"); wait != nullptr && *wait != '\0') {
    env.state_lock_wait = std::chrono::milliseconds(std::strtol(wait, nullptr, 10));
  }
  // A pause lasts until the test creates this file, which it then removes,
  // so a test decides when the next pass starts; a stop ends it as well.
  if (const char* gate = std::getenv("TALLYHAVEN_TEST_PAUSE_UNTIL_FILE"); gate != nullptr && *gate != '\0') {
    env.pause = [path = std::filesystem::path(gate)](std::chrono::milliseconds) {
      std::error_code ec;
      while (tallyhaven::stop_signal() == 0 && !std::filesystem::remove(path, ec)) ::usleep(10'000);
    };
  }
  return tallyhaven::run_program(argc, argv, env);
}
