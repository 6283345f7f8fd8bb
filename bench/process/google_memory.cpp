// Peak memory of `google sync` while it downloads a 150 MiB report, above
// the same sync downloading a tiny one.

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/json_text.h"
#include "process/canned_server.h"
#include "process/launch.h"
#include "process/scenarios.h"
#include "support/e2e_env.h"
#include "support/p8_keys.h"

namespace tallyhaven::bench {
namespace {

const std::string kBucket = "pubsite_prod_rev_0123";
const std::string kObjects = "/storage/v1/b/" + kBucket + "/o";
const std::string kObject = "sales/salesreport_202401.csv";
constexpr std::size_t kBigObject = 150u << 20;

// Repeats the header and row until `size` is reached, then cuts to exactly that many bytes, so the
// last line may be incomplete.
std::shared_ptr<const std::string> csv_of(std::size_t size) {
  std::string line = "Order Number,Order Charged Date,Product ID\nGPA.1234-5678-9012-34567,2024-01-03,com.my_app\n";
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(size);
  while (bytes->size() < size) bytes->append(line);
  bytes->resize(size);
  return bytes;
}

}  // namespace

// One server plays the token endpoint, the storage API and the ingest service. The figure is the
// median peak of the big downloads less that of the small ones, which takes out what the program
// needs anyway.
Figure google_memory_figure(int rounds) {
  std::mutex served_mutex;  // set between runs, read by the server's threads
  std::shared_ptr<const std::string> served;
  const Canned token = canned(200, R"({"access_token":"ya29.bench","expires_in":3599,"token_type":"Bearer"})");
  // The listing gives the same hash and size whichever object is served, so it alone never tells
  // the program that the object changed.
  const Canned sales = canned(200, R"({"items":[{"name":")" + kObject + R"(","md5Hash":"bWQ1","size":"1"}]})");
  const Canned empty = canned(200, "{}");
  const Canned ok = canned(200, R"({"status":"ok"})");
  // The route refers to the locals above by reference. The server is declared after them and so is
  // destroyed first, while they still exist.
  CannedServer google([&](const httplib::Request& req) -> Canned {
    if (req.path == "/token") return token;
    // Only the sales/ prefix lists an object; other prefixes get an answer without items, so one
    // report is downloaded per run.
    if (req.path == kObjects) return req.get_param_value("prefix") == "sales/" ? sales : empty;
    if (req.path == kObjects + "/" + kObject) {
      // The lock covers only the copy of the pointer. The body is sent later from the shared
      // buffer, which the answer keeps alive.
      std::lock_guard lock(served_mutex);
      return Canned{200, "application/octet-stream", served, {}};
    }
    return ok;  // the ingest service
  });

  testing::E2eEnv env;
  Json key_file = {{"type", "service_account"},
                   {"client_email", "collector@example-project.iam.gserviceaccount.com"},
                   {"private_key", testing::TestKey::rsa(2048).pkcs8_pem()},
                   {"token_uri", google.url() + "/token"}};
  env.write_home_file("keys/service-account.json", pretty_json(key_file));
  env.write_config("server = \"" + google.url() + "\"\ntoken = \"bench-ingest-token\"\n[google]\n"
                   "service_account = \"~/keys/service-account.json\"\nbucket = \"" + kBucket + "\"\n"
                   "api_base = \"" + google.url() + "/storage/v1\"\ntoken_url = \"" + google.url() + "/token\"\n");

  const auto small = csv_of(1024);
  const auto big = csv_of(kBigObject);
  std::vector<double> small_kib, big_kib;
  auto sync = [&](const std::shared_ptr<const std::string>& object, int expected_status) {
    {
      std::lock_guard lock(served_mutex);
      served = object;
    }
    std::filesystem::remove(env.state_path());  // else the object is unchanged and not downloaded
    Measured m = run_collector(env, {"google", "sync"}, true);
    // The big report is refused as over the upload limit after it was read.
    if (m.status != expected_status) {
      throw std::runtime_error("google sync exited " + std::to_string(m.status) + ": " + collector_output(env, "err"));
    }
    return static_cast<double>(m.peak_rss_kib);
  };
  // Small and big runs alternate, so a slow change in the machine's state touches both medians
  // alike.
  for (int round = 0; round < rounds; ++round) {
    small_kib.push_back(sync(small, 0));
    big_kib.push_back(sync(big, 1));
  }
  const double base = median(small_kib);
  const double above = median(big_kib) - base;
  // 150 MiB is 153600 KiB, the unit of the measured peaks. A baseline of 20480 KiB and a big run
  // of 184320 KiB leave 163840 KiB above, a ratio of about 1.07.
  const double object_kib = static_cast<double>(kBigObject) / 1024;
  auto mib = [](double kib) { return std::to_string(static_cast<int>(kib / 1024 + 0.5)) + " MiB"; };
  return {"peak memory of google sync downloading a 150 MiB object, above baseline",
          mib(above), mib(object_kib), above / object_kib, 1.1, "baseline " + mib(base)};
}

}  // namespace tallyhaven::bench
