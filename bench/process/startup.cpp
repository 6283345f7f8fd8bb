// Start-up: `version` against `curl --version`.

#include <cstdio>
#include <stdexcept>

#include "process/launch.h"
#include "process/scenarios.h"
#include "support/e2e_env.h"

namespace tallyhaven::bench {

Figure startup_figure(int rounds) {
  testing::E2eEnv env;
  // Only the child's own start-to-reap time is returned, so preparing the arguments and
  // environment is not counted.
  auto version = [&] {
    Measured m = run_collector(env, {"version"});
    if (m.status != 0) throw std::runtime_error("version exited " + std::to_string(m.status));
    return m.seconds;
  };
  auto curl = [] {
    Measured m = run_measured(command({"curl", "--version"}));
    if (m.status != 0) throw std::runtime_error("curl --version exited " + std::to_string(m.status));
    return m.seconds;
  };
  // One untimed run of each loads the executables and their libraries into the page cache, so the
  // first round is not slowed by disk reads.
  version();
  curl();
  const Medians m = interleaved({version, curl}, rounds);
  // Two decimals keep short times distinguishable: 0.00423 s becomes 4.23 ms.
  auto ms = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
    return std::string(text);
  };
  return {"start-up (version) vs curl --version", ms(m.each[0]), ms(m.each[1]), m.each[0] / m.each[1], 2.0, ""};
}

}  // namespace tallyhaven::bench
