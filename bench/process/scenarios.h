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
  int state_memory = 3;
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
// First `apple sync` runs against a store and an ingest service that answer
// each request after a fixed delay (100/100 ms and 300/30 ms, 60 days; with
// `with_year` also 365 days), against the slower host's delays alone and
// their sum.
std::vector<Figure> two_host_figures(bool with_year);
// Peak memory of `status` and of an unchanged `watch` pass over a state of
// 50,000 entries, above the same over an almost empty state.
std::vector<Figure> state_memory_figures(int rounds);
// `version` against `curl --version`.
Figure startup_figure(int rounds);

}  // namespace tallyhaven::bench
