#pragma once
// Settings that only the end-to-end test build of the program fills in (from
// its own test-only source file). The shipped program leaves them empty.

#include <optional>
#include <string>

namespace tallyhaven {

struct Overrides {
  // Extra PEM certificates trusted besides the built-in roots.
  std::string extra_ca_pem;
  // Replaces the Google Play Developer API applications base URL.
  std::optional<std::string> play_applications_base;
  // Retries happen without their pauses, so that end-to-end tests of
  // failing services don't wait for the back-off.
  bool skip_retry_waits = false;
};

const Overrides& overrides();
void set_overrides(Overrides value);

}  // namespace tallyhaven
