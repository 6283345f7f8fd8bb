#include <iostream>

#include "apple/client.h"
#include "apple/finance.h"
#include "main/ingest_setup.h"
#include "main/runners.h"

namespace tallyhaven {

namespace {
constexpr const char* kNoAppleSection =
    "config: no [apple] section (key_id, issuer_id, key_path, vendor_number)";
}  // namespace

RunOutcome run_apple_finance(const Config& config, bool dry_run, const std::string& month,
                             const std::string& region) {
  std::expected<IngestClient, std::string> ingest =
      build_ingest_client(config, dry_run, top_level_tokens(config));
  if (!ingest) return RunOutcome::rejected(ingest.error());
  if (!config.apple) return RunOutcome::rejected(kNoAppleSection);
  std::expected<AppleClient, std::string> client = open_apple_client(*config.apple);
  if (!client) return RunOutcome::rejected(client.error());

  std::expected<void, FinanceFailure> step =
      run_finance_step(*client, *ingest, month, region, std::cout);
  if (step) return RunOutcome::success();
  if (const std::string* message = std::get_if<std::string>(&step.error())) {
    std::cerr << "error: " << *message << "\n";
    return RunOutcome::failed();
  }
  return report_ingest_error(std::get<IngestError>(step.error()));
}

}  // namespace tallyhaven
