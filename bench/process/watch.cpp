// Unchanged `watch` passes: every file is read and hashed and found already
// sent. The references hash the same files: sha256sum and openssl dgst.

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

// The index in the repeated line gives each file different bytes, and so a different digest.
std::string file_bytes(std::size_t size, int index) {
  std::string line = "Description,Transaction Date,Amount,File " + std::to_string(index) + "\n";
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes += line;
  // The loop stops at or past the size, so the last line may be cut. For index 0 the line has 43
  // bytes: 48 lines make 2064, trimmed to 2048.
  bytes.resize(size);
  return bytes;
}

// The names are bare file names relative to dir, so they are only usable by a process running in
// that folder.
struct Folder {
  testing::E2eEnv env;
  fs::path dir;
  std::vector<std::string> names;
};

// `count` earnings reports of `size` bytes, all recorded as sent in the state.
void fill(Folder& folder, const std::string& server, int count, std::size_t size, const char* month) {
  folder.dir = folder.env.work() / "reports";
  fs::create_directories(folder.dir);
  State state;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "earnings_%s_%05d.csv", month, i);
    const std::string bytes = file_bytes(size, i);
    folder.env.write_work_file(std::string("reports/") + name, bytes);
    folder.names.push_back(name);
    // The file must be written first, because fs::canonical fails on a path that does not exist.
    // The digest is taken from the same bytes, which is what lets a later pass find the file
    // unchanged.
    state.pushed_files[fs::canonical(folder.dir / name).string()] = sha256_hex(bytes);
  }
  auto saved = save_state(*system_file_system(), state, folder.env.state_path());
  if (!saved) throw std::runtime_error(saved.error());
  folder.env.write_config("server = \"" + server + "\"\ntoken = \"bench-ingest-token\"\n");
}

// The time counts only if the summary reports nothing pushed and all count files unchanged;
// otherwise the pass did different work from the hashing tools and the benchmark stops. The output
// is read straight after the run, before another pass replaces it.
double watch_pass(Folder& folder, int count) {
  Measured m = run_collector(folder.env, {"watch", folder.dir.string()});
  const std::string out = collector_output(folder.env, "out");
  if (m.status != 0 || out.find("pushed 0 \u00b7 unchanged " + std::to_string(count)) == std::string::npos) {
    throw std::runtime_error("watch pass was not unchanged (exit " + std::to_string(m.status) + "):\n" + out +
                             collector_output(folder.env, "err"));
  }
  return m.seconds;
}

// argv is taken by value, so the names are appended to a copy and the caller's list can serve
// every round. Running inside the folder makes the bare names resolve.
double hash_with(Folder& folder, std::vector<std::string> argv) {
  argv.insert(argv.end(), folder.names.begin(), folder.names.end());
  Measured m = run_measured(command(argv, folder.dir.string()));
  if (m.status != 0) throw std::runtime_error(argv.front() + " exited " + std::to_string(m.status));
  return m.seconds;
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  return text;
}

}  // namespace

std::vector<Figure> watch_figures(int small_rounds, int large_rounds) {
  // The server is declared before the folders, so it outlives every pass whose configuration
  // points at it. Its reply would accept an upload, but watch_pass rejects a run that made one.
  CannedServer ingest([](const httplib::Request&) { return canned(200, R"({"status":"stored"})"); });
  const std::vector<std::string> sha256sum = {"sha256sum"};
  const std::vector<std::string> openssl = {"openssl", "dgst", "-sha256"};
  std::vector<Figure> figures;
  {
    Folder small;
    fill(small, ingest.url(), 5000, 2048, "202401");
    watch_pass(small, 5000);  // warms the page cache for everyone
    // The order here fixes the indexes below: 0 is the watch pass, 1 sha256sum and 2 openssl.
    const Medians m = interleaved({[&] { return watch_pass(small, 5000); },
                                   [&] { return hash_with(small, sha256sum); },
                                   [&] { return hash_with(small, openssl); }},
                                  small_rounds);
    figures.push_back({"unchanged watch pass, 5,000 files of 2 KB vs sha256sum", ms(m.each[0]), ms(m.each[1]),
                       m.each[0] / m.each[1], 1.15, ""});
    // The same watch median is compared again, now with index 2, so both figures come from the
    // same rounds.
    figures.push_back({"unchanged watch pass, 5,000 files of 2 KB vs openssl dgst", ms(m.each[0]), ms(m.each[2]),
                       m.each[0] / m.each[2], 1.5, ""});
  }
  {
    Folder large;
    fill(large, ingest.url(), 200, 1 << 20, "202402");
    // An untimed pass again, so that reading 200 MiB from disk does not fall on whichever
    // contestant goes first.
    watch_pass(large, 200);
    const Medians m = interleaved({[&] { return watch_pass(large, 200); },
                                   [&] { return hash_with(large, openssl); }},
                                  large_rounds);
    // With only two contestants here, index 1 is openssl, unlike in the block above.
    figures.push_back({"unchanged watch pass, 200 files of 1 MiB vs openssl dgst", ms(m.each[0]), ms(m.each[1]),
                       m.each[0] / m.each[1], 1.05, ""});
  }
  return figures;
}

}  // namespace tallyhaven::bench
