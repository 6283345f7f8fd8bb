// What a large state costs in memory: the peak resident set of `status` and
// of an unchanged `watch` pass over a state of 50,000 entries, above the same
// commands over a state that holds only the watched folder's few files.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "base/digest.h"
#include "process/canned_server.h"
#include "process/launch.h"
#include "process/scenarios.h"
#include "state/state.h"
#include "support/e2e_env.h"

namespace tallyhaven::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFiles = 10;

// A watched folder of kFolderFiles sent reports; the state also holds
// `others` files sent from elsewhere. Returns the state file's size.
std::uintmax_t fill(const testing::E2eEnv& env, const std::string& server, int others) {
  const fs::path dir = env.work() / "reports";
  fs::create_directories(dir);
  State state;
  char name[96];
  for (int i = 0; i < kFolderFiles; ++i) {
    std::snprintf(name, sizeof name, "earnings_202401_%05d.csv", i);
    const std::string bytes(4096, static_cast<char>('a' + i));
    env.write_work_file(std::string("reports/") + name, bytes);
    state.pushed_files[fs::canonical(dir / name).string()] = sha256_hex(bytes);
  }
  for (int i = 0; i < others; ++i) {
    std::snprintf(name, sizeof name, "/home/ann/Downloads/play/reports/earnings_2024%02d_%05d.csv", i % 12 + 1, i);
    state.pushed_files[name] = sha256_hex(name);
  }
  auto saved = save_state(*system_file_system(), state, env.state_path());
  if (!saved) throw std::runtime_error(saved.error());
  env.write_config("server = \"" + server + "\"\ntoken = \"bench-ingest-token\"\n");
  return fs::file_size(env.state_path());
}

long peak_kib(const testing::E2eEnv& env, const std::vector<std::string>& args, int rounds) {
  long least = 0;
  for (int round = 0; round < rounds; ++round) {
    Measured m = run_collector(env, args, /*own_peak_only=*/true);
    if (m.status != 0) {
      throw std::runtime_error(args.front() + " exited " + std::to_string(m.status) + ": " +
                               collector_output(env, "err"));
    }
    least = round == 0 ? m.peak_rss_kib : std::min(least, m.peak_rss_kib);
  }
  return least;
}

std::string mib(double kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024);
  return text;
}

}  // namespace

std::vector<Figure> state_memory_figures(int rounds) {
  CannedServer ingest([](const httplib::Request&) { return canned(200, R"({"status":"stored"})"); });
  testing::E2eEnv small;
  testing::E2eEnv large;
  fill(small, ingest.url(), 0);
  const double file_kib = static_cast<double>(fill(large, ingest.url(), 50000 - kFolderFiles)) / 1024;
  std::vector<Figure> figures;
  for (const char* command : {"status", "watch"}) {
    std::vector<std::string> args = {command};
    const bool watch = std::string(command) == "watch";
    auto run = [&](const testing::E2eEnv& env) {
      if (watch) args = {"watch", (env.work() / "reports").string()};
      return peak_kib(env, args, rounds);
    };
    const double above = static_cast<double>(run(large) - run(small));
    figures.push_back({std::string(watch ? "unchanged watch" : "status") +
                           ", 50,000-entry state: peak memory above an empty one's / file",
                       mib(above), mib(file_kib), above / file_kib, 2.0, ""});
  }
  return figures;
}

}  // namespace tallyhaven::bench
