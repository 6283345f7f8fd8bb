#pragma once
// The surroundings of one apple_sync phase in unit tests: an App Store
// Connect client and an ingest client over scripted agents routed by URL,
// and the run's own test environment: its captured console and a clock
// that stands at a fixed run time (the client keeps the ticking clock of
// its fixture, so its tokens still differ).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apple/apple_sync.h"
#include "apple_fixture.h"
#include "state/state_store.h"
#include "scripted_agent.h"
#include "support/test_env.h"

namespace tallyhaven::testing {

struct SyncFixture {
  static constexpr const char* kApiBase = "https://asc.test";
  static constexpr const char* kIngestBase = "https://ingest.test";

  AppleFixture apple;
  AppleClient client = apple.client(kApiBase);
  // App Store Connect answers by path (base removed, query kept); every
  // answer repeats. An unknown path is answered 404 without body.
  std::shared_ptr<std::map<std::string, RawResponse>> asc =
      std::make_shared<std::map<std::string, RawResponse>>();
  // Ingest answers by the path up to "?" (such as "/api/ingest/v1/report"),
  // or by the whole path and query when that key exists; default 200 stored.
  std::shared_ptr<std::map<std::string, RawResponse>> ingest_answers =
      std::make_shared<std::map<std::string, RawResponse>>();
  std::shared_ptr<ScriptedAgent::Log> ingest_log = std::make_shared<ScriptedAgent::Log>();
  TestEnv test;
  IngestClient ingest;
  // No writes until save_to(): the state stays in memory, as in a dry run.
  std::unique_ptr<StateStore> store = std::make_unique<StateStore>(test.env, "", false);
  AppleSyncRun run;
  State state;
  AppleSyncResult result;

  SyncFixture() {
    auto routes = asc;
    apple.log->fallback = [routes](const SeenRequest& r) -> SendOutcome {
      auto found = routes->find(r.url.substr(std::string(kApiBase).size()));
      if (found == routes->end()) return answer(404, "");
      return found->second;
    };
    auto answers = ingest_answers;
    ingest_log->fallback = [answers](const SeenRequest& r) -> SendOutcome {
      std::string target = r.url.substr(std::string(kIngestBase).size());
      if (auto exact = answers->find(target); exact != answers->end()) return exact->second;
      if (auto path = answers->find(target.substr(0, target.find('?'))); path != answers->end()) {
        return path->second;
      }
      return answer(200, R"({"status":"stored"})");
    };
    ingest = open_ingest_client(test.env, kIngestBase, "t0ken",
                                std::make_unique<ScriptedAgent>(ingest_log));
    run.today = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3},
                                            std::chrono::day{1}};
    run.env = &test.env;
    run.store = store.get();
    *test.now = 1740820500;  // 2025-03-01T09:15:00Z
  }

  // Remembers each accepted change in the state file at `path`.
  void save_to(const std::string& path) {
    store = std::make_unique<StateStore>(test.env, path, true);
    run.store = store.get();
  }

  // What the run wrote to standard output and standard error.
  const std::string& out() const { return test.console->out_text(); }
  const std::string& err() const { return test.console->err_text(); }

  // The App Store Connect requests, as paths after the base.
  std::vector<std::string> asc_paths() const {
    std::vector<std::string> paths;
    for (const SeenRequest& r : apple.log->requests) {
      paths.push_back(r.url.substr(std::string(kApiBase).size()));
    }
    return paths;
  }

  // The ingest requests as "{path and query}".
  std::vector<std::string> ingest_targets() const {
    std::vector<std::string> targets;
    for (const SeenRequest& r : ingest_log->requests) {
      targets.push_back(r.url.substr(std::string(kIngestBase).size()));
    }
    return targets;
  }

  // The bodies of the batches sent as `name`, parsed.
  std::vector<Json> batches(const std::string& name) const {
    std::vector<Json> found;
    for (const SeenRequest& r : ingest_log->requests) {
      if (r.url == std::string(kIngestBase) + "/api/ingest/v1/" + name) {
        found.push_back(Json::parse(r.body));
      }
    }
    return found;
  }
};

}  // namespace tallyhaven::testing
