#pragma once
// The figures of the whole-process benchmark, each measured against its
// reference in interleaved rounds.

#include <vector>

#include "process/measure.h"

namespace tallyhaven::bench {

struct Rounds {
  int apple = 7;
  int watch_small = 11;
  int watch_large = 7;
  int google = 3;
  int gunzip = 11;
  int startup = 31;
};

// First `apple sync` (365 days, 5 apps, 250 reviews) against curl replaying
// its requests; also the TLS connections per service host.
std::vector<Figure> apple_sync_figures(int rounds);
// Unchanged `watch` passes against sha256sum and openssl dgst.
std::vector<Figure> watch_figures(int small_rounds, int large_rounds);
// Peak memory of `google sync` downloading a 150 MiB object, above a run
// that downloads a tiny one.
Figure google_memory_figure(int rounds);
// gunzip of a 20 MiB report against one zlib inflate of it.
Figure gunzip_figure(int rounds);
// `version` against `curl --version`.
Figure startup_figure(int rounds);

}  // namespace tallyhaven::bench
