/*
 * Uploads one finance report for the requested month and region. Both clients must open before
 * run_finance_step gets them; a setup problem returns as Rejected with its message, not printed
 * here.
 */
#include "apple/client.h"
#include "apple/finance.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "monitor/run_monitor.h"

namespace tallyhaven {

RunOutcome run_apple_finance(const Env& env, const RunContext& run, const AppleFinanceRequest& request) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(env, run, top_level_tokens(run.config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!run.config.apple) return RunOutcome::rejected(kNoAppleSection);
  std::expected<AppleClient, std::string> client = open_apple_client(env, *run.config.apple);
  if (!client) return RunOutcome::rejected(client.error());

  std::expected<FinanceUploaded, FinanceFailure> step =
      run_finance_step(*client, *ingest, request.month, request.region, *env.console);
  if (step) {
    note_result(run.monitor, Json{{"bytes", step->bytes}, {"period", step->period}, {"status", step->status}}, 1,
                step->line);
    return RunOutcome::success();
  }
  // The failure holds either plain text or an IngestError. Text is printed and ends as Failed;
  // only an IngestError can end as Unauthorized.
  if (const std::string* message = std::get_if<std::string>(&step.error())) {
    return report_failure(env, *message);
  }
  return report_ingest_error(env, std::get<IngestError>(step.error()));
}

}  // namespace tallyhaven
