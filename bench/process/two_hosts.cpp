// A first `apple sync` against two slow hosts: App Store Connect and the
// ingest service each answer every request after a fixed delay, and every
// day holds a report. A client that waits for each answer before the next
// request costs the sum of both hosts' delays; one that overlaps the two
// hosts costs the slower host's alone (plus one item to fill the pipe). The
// servers also count the requests in flight to each host: never more than
// one.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/json_text.h"
#include "process/canned_server.h"
#include "process/launch.h"
#include "process/scenarios.h"
#include "support/e2e_env.h"
#include "support/p8_keys.h"
#include "support/test_tls.h"

namespace tallyhaven::bench {
namespace {

namespace fs = std::filesystem;

// Answers after `delay`, counting the requests and the most in flight at once.
class SlowHost {
 public:
  SlowHost(std::chrono::milliseconds delay, Route route)
      : delay_(delay), route_(std::move(route)), server_([this](const httplib::Request& req) { return answer(req); }) {}

  std::string url() const { return server_.url(); }
  int requests() const { return requests_; }
  int most_in_flight() const { return most_in_flight_; }
  void reset() {
    requests_ = 0;
    most_in_flight_ = 0;
  }

 private:
  Canned answer(const httplib::Request& req) {
    const int now = ++in_flight_;
    for (int most = most_in_flight_; now > most && !most_in_flight_.compare_exchange_weak(most, now);) {
    }
    ++requests_;
    std::this_thread::sleep_for(delay_);
    Canned reply = route_(req);
    --in_flight_;
    return reply;
  }

  std::chrono::milliseconds delay_;
  Route route_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_in_flight_{0};
  std::atomic<int> requests_{0};
  CannedServer server_;  // last: it stops before the members it calls
};

std::string one_day_report() {
  std::string tsv =
      "Provider\tProvider Country\tSKU\tDeveloper\tTitle\tVersion\tProduct Type Identifier\tUnits\t"
      "Developer Proceeds\tBegin Date\tEnd Date\tCustomer Currency\tCountry Code\n";
  for (int i = 0; i < 40; ++i) {
    tsv += "APPLE\tUS\tcom.example.app\tExample Ltd\tExample App\t2.1\t1F\t" + std::to_string(1 + i % 7) +
           "\t0.70\t05/01/2024\t05/01/2024\tUSD\t" + (i % 2 ? "US" : "DE") + "\n";
  }
  return testing::gzip_bytes(tsv);
}

struct Profile {
  int store_ms;
  int ingest_ms;
  int days;
};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::vector<Figure> profile_figures(const Profile& p) {
  auto report = std::make_shared<const std::string>(one_day_report());
  // No apps: the run is the sales days, the apps listing and the heartbeat.
  const Canned no_apps = canned(200, R"({"data":[],"links":{"self":"x"}})");
  SlowHost store(std::chrono::milliseconds(p.store_ms), [=](const httplib::Request& req) -> Canned {
    if (req.path == "/v1/salesReports") return Canned{200, "application/a-gzip", report, {}};
    if (req.path == "/v1/apps") return no_apps;
    return canned(404, R"({"errors":[{"code":"NOT_FOUND"}]})");
  });
  const Canned stored = canned(200, R"({"status":"stored","rows":40})");
  const Canned ok = canned(200, R"({"status":"ok"})");
  SlowHost ingest(std::chrono::milliseconds(p.ingest_ms),
                  [=](const httplib::Request& req) { return req.path == "/api/ingest/v1/report" ? stored : ok; });

  testing::E2eEnv env;
  const testing::TestKey key = testing::TestKey::ec("P-256");
  env.write_home_file("keys/AuthKey_BENCH12345.p8", key.pkcs8_pem());
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"bench-ingest-token\"\n" +
                   "[apple]\nkey_id = \"BENCH12345\"\nissuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
                   "key_path = \"~/keys/AuthKey_BENCH12345.p8\"\nvendor_number = \"85012345\"\n"
                   "api_base = \"" + store.url() + "\"\n");
  fs::remove(env.state_path());
  Measured m = run_collector(env, {"apple", "sync", "--days", std::to_string(p.days)});
  const std::string summary = collector_output(env, "out");
  if (m.status != 0 || summary.find("sales uploaded " + std::to_string(p.days)) == std::string::npos) {
    throw std::runtime_error("apple sync did not upload every day (exit " + std::to_string(m.status) + "):\n" +
                             summary + collector_output(env, "err"));
  }
  const double store_s = store.requests() * p.store_ms / 1000.0;
  const double ingest_s = ingest.requests() * p.ingest_ms / 1000.0;
  const double slower = std::max(store_s, ingest_s);
  const double sum = store_s + ingest_s;
  char name[128];
  std::snprintf(name, sizeof name, "first apple sync, %d days, store %d ms / ingest %d ms: wall / slower host",
                p.days, p.store_ms, p.ingest_ms);
  const std::string shape = std::to_string(store.requests()) + " store and " + std::to_string(ingest.requests()) +
                            " ingest requests; most in flight per host: store " +
                            std::to_string(store.most_in_flight()) + ", ingest " +
                            std::to_string(ingest.most_in_flight());
  std::vector<Figure> figures;
  figures.push_back({name, seconds_text(m.seconds), seconds_text(slower), m.seconds / slower, 1.10, shape});
  figures.push_back({"  the same: wall / sum of both hosts", seconds_text(m.seconds), seconds_text(sum),
                     m.seconds / sum, 0, ""});
  const int most = std::max(store.most_in_flight(), ingest.most_in_flight());
  figures.push_back({"  requests in flight to one host at once, at most", std::to_string(most), "1",
                     static_cast<double>(most), 1.0, ""});
  return figures;
}

}  // namespace

std::vector<Figure> two_host_figures(bool with_year) {
  std::vector<Profile> profiles = {{100, 100, 60}, {300, 30, 60}};
  if (with_year) {
    profiles.push_back({100, 100, 365});
    profiles.push_back({300, 30, 365});
  }
  std::vector<Figure> figures;
  for (const Profile& p : profiles) {
    for (Figure& f : profile_figures(p)) figures.push_back(std::move(f));
  }
  return figures;
}

}  // namespace tallyhaven::bench
