// The first `apple sync` of a store with a year of daily reports, 5 apps and
// 250 reviews, against curl sending the very same requests (recorded from the
// program's first run) over the same two connections.

#include <filesystem>
#include <fstream>
#include <stdexcept>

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

constexpr int kApps = 5;
constexpr int kReviewsPerApp = 50;

std::string daily_report() {
  std::string tsv =
      "Provider\tProvider Country\tSKU\tDeveloper\tTitle\tVersion\tProduct Type Identifier\tUnits\t"
      "Developer Proceeds\tBegin Date\tEnd Date\tCustomer Currency\tCountry Code\n";
  // The remainders spread 40 rows over the apps, 1 to 7 units and two countries: row 8 is app3
  // with 2 units in DE, row 9 is app4 with 3 units in US.
  for (int i = 0; i < 40; ++i) {
    tsv += "APPLE\tUS\tcom.example.app" + std::to_string(i % kApps) + "\tExample Ltd\tExample App\t2.1\t1F\t" +
           std::to_string(1 + i % 7) + "\t0.70\t05/01/2024\t05/01/2024\tUSD\t" + (i % 2 ? "US" : "DE") + "\n";
  }
  return testing::gzip_bytes(tsv);
}

std::string apps_page() {
  Json data = Json::array();
  for (int i = 0; i < kApps; ++i) {
    data.push_back({{"id", "A" + std::to_string(i)},
                    {"type", "apps"},
                    {"attributes",
                     {{"name", "Example App " + std::to_string(i)},
                      {"bundleId", "com.example.app" + std::to_string(i)},
                      {"sku", "SKU" + std::to_string(i)}}}});
  }
  // The links hold `self` and no `next`, so the listing ends with this page.
  return compact_json(Json{{"data", data}, {"links", {{"self", "x"}}}});
}

std::string versions_page() {
  return R"({"data":[
    {"id":"v20","attributes":{"platform":"IOS","versionString":"2.0","appStoreState":"WAITING_FOR_REVIEW","createdDate":"2025-02-10T08:00:00-08:00"}},
    {"id":"v19","attributes":{"platform":"IOS","versionString":"1.9","appStoreState":"READY_FOR_SALE","createdDate":"2025-01-10T08:00:00-08:00"}}]})";
}

// Builds one app's reviews as a single page. The app's id is part of every review id, so the pages
// of different apps share no ids: A0 begins at A0-r0 and A1 at A1-r0.
std::string reviews_page(const std::string& app) {
  Json data = Json::array();
  Json included = Json::array();
  for (int i = 0; i < kReviewsPerApp; ++i) {
    const std::string id = app + "-r" + std::to_string(i);
    Json review = {{"id", id},
                   {"type", "customerReviews"},
                   {"attributes",
                    {{"rating", 1 + i % 5},
                     {"title", "Review " + std::to_string(i)},
                     {"body", std::string(300, 'b')},
                     {"reviewerNickname", "user" + std::to_string(i)},
                     {"territory", "USA"},
                     {"createdDate", "2025-02-20T10:00:00-08:00"}}}};
    // Even reviews name a response whose record goes into `included` under the same id, such as
    // A0-r4-resp for A0-r4. Odd ones carry a null response instead. That makes 25 answered reviews
    // in a page of 50, so both shapes are read in every run.
    if (i % 2 == 0) {
      review["relationships"] = {{"response", {{"data", {{"type", "customerReviewResponses"}, {"id", id + "-resp"}}}}}};
      included.push_back({{"id", id + "-resp"},
                          {"type", "customerReviewResponses"},
                          {"attributes", {{"responseBody", "Thank you!"}, {"lastModifiedDate", "2025-02-21T09:00:00-08:00"}}}});
    } else {
      review["relationships"] = {{"response", {{"data", nullptr}}}};
    }
    data.push_back(review);
  }
  return compact_json(Json{{"data", data}, {"included", included}, {"links", {{"self", "x"}}}});
}

// Builds every answer once, before the server starts, so that no time goes into making JSON or
// gzip data during a run. The same packed report answers for every day asked for, since only the
// path is looked at and not the query.
Route store_route() {
  auto report = std::make_shared<const std::string>(daily_report());
  const Canned apps = canned(200, apps_page());
  const Canned versions = canned(200, versions_page());
  std::map<std::string, Canned> reviews;
  for (int i = 0; i < kApps; ++i) {
    const std::string app = "A" + std::to_string(i);
    reviews["/v1/apps/" + app + "/customerReviews"] = canned(200, reviews_page(app));
  }
  // The closure holds its own copies of the answers, because it outlives this function's locals.
  // Copying a Canned on each request shares the body's text through its pointer and does not
  // duplicate it.
  return [=](const httplib::Request& req) -> Canned {
    if (req.path == "/v1/salesReports") return Canned{200, "application/a-gzip", report, {}};
    if (req.path == "/v1/apps") return apps;
    // Matches by the path's ending, so one page of versions serves all the apps.
    if (req.path.ends_with("/appStoreVersions")) return versions;
    if (auto found = reviews.find(req.path); found != reviews.end()) return found->second;
    return canned(404, R"({"errors":[{"code":"NOT_FOUND"}]})");
  };
}

// Reports are answered with 40 rows, the number that daily_report() writes; every other path gets
// a plain ok.
Route ingest_route() {
  const Canned stored = canned(200, R"({"status":"stored","rows":40})");
  const Canned ok = canned(200, R"({"status":"ok"})");
  return [=](const httplib::Request& req) { return req.path == "/api/ingest/v1/report" ? stored : ok; };
}

// Quotes a value for a curl config file, where a backslash escapes the next character inside
// double quotes. The text a"b\c becomes "a\"b\\c" in the file; without this, JSON or header values
// with quotes would end the option early.
std::string curl_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool replayed_header(const std::string& name) {
  // curl computes these itself from the URL and the body.
  return name != "Host" && name != "Content-Length";
}

// A curl config that sends `requests` in order, one operation each.
std::string curl_config(const std::vector<LoggedRequest>& requests, const fs::path& folder,
                        const std::string& ca_bundle) {
  std::string config;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const LoggedRequest& r = requests[i];
    // After `next`, curl starts a new operation with fresh request options, which is why the URL,
    // CA file, headers and body are written out for each request. Open connections are still
    // reused across operations in one curl process.
    if (i > 0) config += "next\n";
    config += "url = " + curl_quoted(r.origin + r.target) + "\n";
    // `globoff` makes curl take brackets and braces in the recorded target literally; otherwise it
    // would expand them as URL patterns and send something else.
    config += "cacert = " + curl_quoted(ca_bundle) + "\ngloboff\nsilent\nshow-error\noutput = \"/dev/null\"\n";
    for (const auto& [name, value] : r.headers) {
      if (replayed_header(name)) config += "header = " + curl_quoted(name + ": " + value) + "\n";
    }
    // A header with no value removes it from the request, so curl does not add `Expect:
    // 100-continue` to a larger body and wait for the go-ahead.
    config += "header = \"Expect:\"\n";
    if (r.method == "POST") {
      // Each body gets a file numbered by the request's place in the list, so no two requests
      // share one. `data-binary` sends the file's bytes unchanged and also makes the request a
      // POST.
      const fs::path body = folder / ("body-" + std::to_string(i));
      std::ofstream(body, std::ios::binary) << r.body;
      config += "data-binary = " + curl_quoted("@" + body.string()) + "\n";
    } else if (r.method != "GET") {
      // GET needs no option, as it is curl's default; other methods, such as DELETE, are named
      // outright and sent without their body.
      config += "request = " + curl_quoted(r.method) + "\n";
    }
  }
  return config;
}

// What the program trusts: the built-in bundle plus the test CA.
std::string write_ca_bundle(const fs::path& folder) {
  std::ifstream roots(TALLYHAVEN_ROOTS_PEM, std::ios::binary);
  std::string bundle((std::istreambuf_iterator<char>(roots)), std::istreambuf_iterator<char>());
  // The newline keeps the test certificate's BEGIN line from running on from the last line of the
  // bundle if that has no line end.
  bundle += "\n" + testing::test_pki().ca_pem;
  const fs::path path = folder / "roots-and-test-ca.pem";
  std::ofstream(path, std::ios::binary) << bundle;
  return path.string();
}

// Adding 0.5 before the cast rounds to the nearest millisecond: 1.2346 s becomes 1235 ms.
std::string ms(double seconds) { return std::to_string(static_cast<int>(seconds * 1000 + 0.5)) + " ms"; }

}  // namespace

// Runs the program once with the log on, checks that it did the full work, and turns the recorded
// requests into a curl config. Then the program and curl take turns for `rounds` rounds, and the
// figures compare their medians. A run that exits with a failure throws, so no figure is made from
// it.
std::vector<Figure> apple_sync_figures(int rounds) {
  // Declared before both servers, which hold a pointer to it: locals are destroyed in reverse
  // order, so the servers have stopped before the log goes. Sharing one log keeps the order of
  // requests across the two.
  RequestLog log;
  CannedServer store(store_route(), &log);
  CannedServer ingest(ingest_route(), &log);
  testing::E2eEnv env;
  const testing::TestKey key = testing::TestKey::ec("P-256");
  env.write_home_file("keys/AuthKey_BENCH12345.p8", key.pkcs8_pem());
  // Writes the config with both servers' URLs. An empty `state_file` leaves the setting out, and
  // run_program() then expects the state at env.state_path().
  auto write_config = [&](const std::string& state_file) {
    env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"bench-ingest-token\"\n" +
                     (state_file.empty() ? "" : "state_file = \"" + state_file + "\"\n") +
                     "[apple]\nkey_id = \"BENCH12345\"\nissuer_id = \"57246542-96fe-1a63-e053-0824d011072a\"\n"
                     "key_path = \"~/keys/AuthKey_BENCH12345.p8\"\nvendor_number = \"85012345\"\n"
                     "api_base = \"" + store.url() + "\"\n");
  };
  // Every run is a first run: 365 days back.
  auto run_program = [&](const std::string& state_file) {
    write_config(state_file);
    // A state left by the previous run would make this one skip work already done. Removing a file
    // that is not there is no error, which covers the first run.
    fs::remove(state_file.empty() ? env.state_path() : state_file);
    Measured m = run_collector(env, {"apple", "sync"});
    if (m.status != 0) {
      throw std::runtime_error("apple sync exited " + std::to_string(m.status) + ": " + collector_output(env, "err"));
    }
    return m.seconds;
  };

  // Recording covers this one run only, so the replay holds each request once and the timed runs
  // do not add to the log. The connection counts are read right after it, before run_curl() resets
  // them.
  log.set_recording(true);
  run_program("");
  log.set_recording(false);
  const std::vector<LoggedRequest> requests = log.take();
  const int store_connections = store.connections();
  const int ingest_connections = ingest.connections();
  const std::string summary = collector_output(env, "out");
  // Exit status 0 does not show that everything was sent, so the summary must also name 365
  // reports and 250 reviews, which is 5 apps times 50. A shorter run would give curl a shorter
  // list to replay.
  if (summary.find("sales uploaded 365") == std::string::npos || summary.find("reviews 250") == std::string::npos) {
    throw std::runtime_error("apple sync did not do the whole first run:\n" + summary);
  }

  const fs::path replay = env.work() / "replay";
  fs::create_directories(replay);
  const fs::path config = replay / "requests.curlrc";
  std::ofstream(config, std::ios::binary) << curl_config(requests, replay, write_ca_bundle(replay));
  int curl_store_connections = 0;
  int curl_ingest_connections = 0;
  // Clears both counters first, so that they hold curl's connections alone when the run ends. Each
  // call overwrites the two counts, and the last run's are the ones reported.
  auto run_curl = [&] {
    store.reset_connections();
    ingest.reset_connections();
    Launch curl = command({"curl", "-K", config.string()}, replay.string());
    curl.err_path = (replay / "err.txt").string();
    Measured m = run_measured(curl);
    if (m.status != 0) throw std::runtime_error("curl replay exited " + std::to_string(m.status));
    curl_store_connections = store.connections();
    curl_ingest_connections = ingest.connections();
    return m.seconds;
  };

  // The state file on tmpfs shows what is left once flushing it to disk is free.
  const bool has_shm = fs::is_directory("/dev/shm");
  // The process id in the name keeps two benchmark processes running at once from using the same
  // state file.
  const std::string shm_state = "/dev/shm/tallyhaven-bench-state-" + std::to_string(::getpid()) + ".json";
  // The order here fixes the indices into `m.each` below: 0 is the program, 1 is curl, and 2,
  // present only with /dev/shm, is the program with its state on tmpfs.
  std::vector<Timed> contestants = {[&] { return run_program(""); }, run_curl};
  if (has_shm) contestants.push_back([&] { return run_program(shm_state); });
  const Medians m = interleaved(contestants, rounds);
  // The last run on tmpfs leaves its state file behind, outside the test's own folders.
  if (has_shm) fs::remove(shm_state);

  const std::string shape = std::to_string(requests.size()) + " requests; program's connections: store " +
                            std::to_string(store_connections) + ", ingest " + std::to_string(ingest_connections) +
                            "; curl's: " + std::to_string(curl_store_connections) + ", " +
                            std::to_string(curl_ingest_connections);
  std::vector<Figure> figures;
  // The ratio is the program's median over curl's: 1150 ms against 1000 ms gives 1.15.
  figures.push_back({"first apple sync (365 days, 5 apps, 250 reviews) vs curl -K", ms(m.each[0]), ms(m.each[1]),
                     m.each[0] / m.each[1], 1.2, shape});
  if (has_shm) {
    // Divided by the same curl median as the first figure, so the gap between the two ratios is
    // the cost of keeping the state on disk.
    figures.push_back({"  the same, state file on tmpfs (no disk flush)", ms(m.each[2]), ms(m.each[1]),
                       m.each[2] / m.each[1], 0, "diagnostic: the state saves' share"});
  }
  // Takes the host with more connections in the recorded run: 1 to the store and 2 to ingest give
  // 2, so a second connection to either one shows.
  const int worst = std::max(store_connections, ingest_connections);
  figures.push_back({"TLS connections per service host per run", std::to_string(worst), "1",
                     static_cast<double>(worst), 1.0, "apple sync: store and ingest"});
  return figures;
}

}  // namespace tallyhaven::bench
