#include <optional>

#include "base/clock.h"
#include "files/watch_folder.h"
#include "main/ingest_setup.h"
#include "main/runners.h"
#include "state/state.h"

namespace tallyhaven {

// SIGINT and SIGTERM keep their default action: the process ends at once.
// That is safe at any moment, because the state file only ever changes by
// the rename at the end of a save, and each pass's lines are flushed before
// the pause.
RunOutcome run_watch(const Config& config, bool dry_run, const std::string& folder,
                     std::optional<std::uint64_t> every_minutes, const std::string& state_path,
                     const std::optional<std::string>& save_path) {
  auto client = build_ingest_client(config, dry_run, top_level_tokens(config));
  if (!client) return RunOutcome::rejected(client.error());
  State state = load_state(state_path);
  // In dry run the state on disk must stay exactly as it was.
  const std::optional<std::string> saving = dry_run ? std::nullopt : save_path;
  auto last = watch_passes(*client, folder, every_minutes, state, saving, sleep_thread);
  if (!last) return report_ingest_error(last.error());
  return last->errors.empty() ? RunOutcome::success() : RunOutcome::failed();
}

}  // namespace tallyhaven
