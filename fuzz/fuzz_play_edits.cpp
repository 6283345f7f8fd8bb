// Play Developer API answers: opening an edit, reading its details,
// listings and tracks, and closing it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "fuzz_clients.h"
#include "google/play_apps.h"
#include "harness.h"

using namespace tallyhaven;
using namespace tallyhaven::fuzzing;

namespace {

// Accepts up to 20 characters of digits and dots, with at least one dot and none at either end:
// "1.10" passes, while "12", ".5" and "1.0b" do not.
bool is_version_text(const std::string& text) {
  if (text.empty() || text.size() > 20 || text.front() == '.' || text.back() == '.') return false;
  if (text.find('.') == std::string::npos) return false;
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto script = std::make_shared<AnswerScript>(input_text(data, size));
  auto clock = std::make_shared<std::int64_t>(kFirstMonotonicMs);
  GoogleClient client = google_client(script, true, clock);

  auto app = play_app_info(client, "com.example.app");
  // Placed before the error return so that it covers failed lookups too. Those may send no DELETE
  // at all, when the edit was never opened, so only the upper bound holds here.
  expect(script->count("DELETE") <= 1, "an edit is closed once");
  if (!app) {
    expect(!app.error().empty(), "a failed lookup says why");
    return 0;
  }
  // A returned app means that an edit was opened, so the count must now be exactly one.
  expect(script->count("DELETE") == 1, "an opened edit is closed again");
  expect(app->package == "com.example.app", "the app is the package asked for");
  if (app->name) {
    // Has to come first, since front() and back() need a non-empty string.
    expect(!app->name->empty(), "a title is never empty");
    expect(app->name->front() != ' ' && app->name->back() != ' ', "a title is trimmed");
  }
  if (app->current_version) expect(is_version_text(*app->current_version), "a version is a dotted number");
  return 0;
}
