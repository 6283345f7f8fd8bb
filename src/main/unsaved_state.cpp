#include <string>

#include "main/runners.h"
#include "state/state.h"

namespace tallyhaven {

namespace {

// Keeps what report_unsaved_state writes, so that the heartbeat carries
// the very line the user reads.
class KeptLines final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view text) override { text_ += text; }
  bool failed() const override { return false; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::optional<SyncError> report_unsaved_entries(Console& console, const StateStore& store) {
  KeptLines kept;
  if (!report_unsaved_state(kept, store)) return std::nullopt;
  console.err(kept.text());
  std::string message = kept.text();
  if (message.starts_with("error: ")) message.erase(0, 7);
  if (message.ends_with('\n')) message.pop_back();
  return SyncError{"state", std::move(message)};
}

}  // namespace tallyhaven
