#pragma once
// What every sending command does first (build the run's ingest client) and
// how it turns an ingest error into the run's outcome.

#include <expected>
#include <optional>
#include <string>

#include "config/config.h"
#include "main/outcome.h"
#include "main/run_context.h"
#include "sink/ingest.h"

namespace tallyhaven {

struct TokenPair {
  std::optional<std::string> token;
  std::optional<std::string> token_file;
};

TokenPair top_level_tokens(const Config& config);
// The [google] pair when it sets one of the two, else the top-level pair.
TokenPair google_sync_tokens(const Config& config);

// Dry run: writes the announcement line, then opens the recorder. Otherwise
// resolves the token and opens the HTTP client.
std::expected<IngestClient, std::string> build_ingest_client(const Env& env, const RunContext& run,
                                                             const TokenPair& tokens);

// Unauthorized → Unauthorized; Message → "error: {message}" now, Failed.
RunOutcome report_ingest_error(const Env& env, const IngestError& error);

// Writes "error: {message}" now and returns Failed.
RunOutcome report_failure(const Env& env, const std::string& message);

// A store client that can't be built: Rejected(message), as for every
// command, after (outside dry run) a heartbeat carrying it under `scope`, so
// that the user sees in TallyHaven that the collector runs but can't reach
// the store. A refused heartbeat writes the message now and is Unauthorized.
RunOutcome report_store_failure(const Env& env, const RunContext& run, IngestClient& ingest,
                                const std::string& scope, const std::string& message);

}  // namespace tallyhaven
