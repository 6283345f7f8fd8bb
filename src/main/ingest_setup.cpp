#include "main/ingest_setup.h"

#include <cstdio>

#include "sink/ingest.h"

namespace tallyhaven {

namespace {

constexpr const char* kDryRunFolder = "tallyhaven-dry-run";

}  // namespace

TokenPair top_level_tokens(const Config& config) { return {config.token, config.token_file}; }

TokenPair google_sync_tokens(const Config& config) {
  if (config.google && (config.google->token || config.google->token_file)) {
    return {config.google->token, config.google->token_file};
  }
  return top_level_tokens(config);
}

std::expected<IngestClient, std::string> build_ingest_client(const Config& config, bool dry_run,
                                                             const TokenPair& tokens) {
  if (dry_run) {
    // Announced before the folder is made, so a failure to make it still
    // tells the user where payloads were meant to go.
    std::fputs("dry run: nothing is sent; payloads go to ./", stdout);
    std::fputs(kDryRunFolder, stdout);
    std::fputs("/\n", stdout);
    std::fflush(stdout);
    return open_dry_run(kDryRunFolder);
  }
  auto token = resolve_ingest_token(tokens.token, tokens.token_file);
  if (!token) return std::unexpected(token.error());
  return open_ingest_client(server_url(config), *token);
}

RunOutcome report_ingest_error(const IngestError& error) {
  if (error.is_unauthorized()) return RunOutcome::unauthorized();
  const std::string line = "error: " + error.message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return RunOutcome::failed();
}

}  // namespace tallyhaven
