/*
 * Turns the configured tokens into an ingest client and maps later errors to the run's outcome.
 * The chosen token pair goes to build_ingest_client, which opens either the dry-run recorder or
 * the HTTP client. Errors are printed through report_failure, except an unauthorized one, which is
 * only returned as an outcome.
 */
#include "main/ingest_setup.h"

#include "base/text.h"
#include "sink/heartbeat.h"
#include "sink/ingest.h"

namespace tallyhaven {

namespace {

constexpr const char* kDryRunFolder = "tallyhaven-dry-run";

}  // namespace

TokenPair top_level_tokens(const Config& config) { return {config.token, config.token_file}; }

TokenPair google_sync_tokens(const Config& config) {
  // The pair is taken whole, not field by field: with only token_file set in [google], a top-level
  // token is not passed along.
  if (config.google && (config.google->token || config.google->token_file)) {
    return {config.google->token, config.google->token_file};
  }
  return top_level_tokens(config);
}

std::expected<IngestClient, std::string> build_ingest_client(const Env& env, const RunContext& run,
                                                             const TokenPair& tokens) {
  if (run.dry_run) {
    // Announced before the folder is made, so a failure to make it still
    // tells the user where payloads were meant to go.
    env.console->item(std::string("dry run: nothing is sent; payloads go to ./") + kDryRunFolder + "/\n");
    return open_dry_run(env, kDryRunFolder);
  }
  // A dry run has already returned, so a missing or unreadable token can't stop it.
  auto token = resolve_ingest_token(*env.files, tokens.token, tokens.token_file);
  if (!token) return std::unexpected(token.error());
  return open_ingest_client(env, server_url(run.config), *token);
}

RunOutcome report_ingest_error(const Env& env, const IngestError& error) {
  if (error.is_unauthorized()) return RunOutcome::unauthorized();
  return report_failure(env, error.message);
}

RunOutcome report_store_failure(const Env& env, const RunContext& run, IngestClient& ingest,
                                const std::string& scope, const std::string& message) {
  report_failure(env, message);
  if (run.dry_run) return RunOutcome::failed();
  IngestResult beat = send_heartbeat(ingest, SyncErrors{SyncError{scope, message}});
  // The heartbeat's own error decides the outcome: unauthorized replaces Failed, while any other
  // error adds a second printed line.
  if (!beat) return report_ingest_error(env, beat.error());
  return RunOutcome::failed();
}

RunOutcome report_failure(const Env& env, const std::string& message) {
  env.console->err("error: " + printable_line(message) + "\n");
  return RunOutcome::failed();
}

}  // namespace tallyhaven
