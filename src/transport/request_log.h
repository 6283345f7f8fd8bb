#pragma once
// --verbose: a line on standard error for every request sent and for every
// wait before a request is tried again, e.g.
//   "  GET /v1/salesReports: HTTP 503"
//   "  retry GET /v1/salesReports in 4 s: HTTP 503"
// Only the method and the path are shown: never the host's user part, the
// query, a header or a body, where keys and tokens travel.

#include <chrono>
#include <string>
#include <string_view>

#include "base/env.h"

namespace tallyhaven {

// `env` whose agents write a detail line per request and whose retry
// pauses write one per wait, through env.console->detail.
Env with_request_log(Env env);

// The path of `url`, without scheme, host, query or fragment: "/" when
// it has none.
std::string_view url_path(std::string_view url);

// "4 s", "0.5 s": a wait as the retry line shows it.
std::string wait_text(std::chrono::milliseconds wait);

}  // namespace tallyhaven
