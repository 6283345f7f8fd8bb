// The whole-process benchmark: each figure of the program against its
// reference, measured side by side on this machine.
//
//   bench_process [--quick] [apple] [watch] [google] [gunzip] [startup]
//                 [two-hosts] [two-hosts-year] [state-memory]
//
// `--quick` runs fewer rounds (for trying it out; the figures are then less
// steady); naming groups runs only those. two-hosts-year (the 365-day runs
// against slow hosts, some minutes) runs only when named.

#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include "process/launch.h"
#include "process/scenarios.h"

namespace {

using tallyhaven::bench::Figure;

void print(const Figure& f) {
  char ratio[32] = "";
  char target[32] = "";
  const char* verdict = "";
  if (f.target > 0) {
    std::snprintf(ratio, sizeof ratio, "%.2f\u00d7", f.ratio);
    std::snprintf(target, sizeof target, "\u2264 %.2f\u00d7", f.target);
    verdict = f.ratio <= f.target ? "ok" : "OVER";
  } else if (f.ratio > 0) {
    std::snprintf(ratio, sizeof ratio, "%.2f\u00d7", f.ratio);
  }
  std::printf("%-76s %12s %12s %9s %9s  %s\n", f.name.c_str(), f.program.c_str(), f.reference.c_str(), ratio, target,
              verdict);
  if (!f.note.empty()) std::printf("    %s\n", f.note.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto helper = tallyhaven::bench::peak_helper_main(argc, argv)) return *helper;
  tallyhaven::bench::Rounds rounds;
  std::set<std::string> groups;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = {3, 5, 3, 1, 5, 11, 1};
    } else {
      groups.insert(argv[i]);
    }
  }
  auto wanted = [&](const char* group) { return groups.empty() || groups.contains(group); };
  std::printf("whole-process benchmark: medians of interleaved rounds, ratio = program / reference\n");
  std::printf("%-76s %12s %12s %9s %9s\n", "figure", "program", "reference", "ratio", "target");
  try {
    using namespace tallyhaven::bench;
    if (wanted("apple")) {
      for (const Figure& f : apple_sync_figures(rounds.apple)) print(f);
    }
    if (wanted("watch")) {
      for (const Figure& f : watch_figures(rounds.watch_small, rounds.watch_large)) print(f);
    }
    if (wanted("google")) print(google_memory_figure(rounds.google));
    if (wanted("gunzip")) print(gunzip_figure(rounds.gunzip));
    if (wanted("startup")) print(startup_figure(rounds.startup));
    if (wanted("state-memory")) {
      for (const Figure& f : state_memory_figures(rounds.state_memory)) print(f);
    }
    if (wanted("two-hosts") || groups.contains("two-hosts-year")) {
      for (const Figure& f : two_host_figures(groups.contains("two-hosts-year"))) print(f);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_process: %s\n", e.what());
    return 1;
  }
  return 0;
}
