// Test-only: lets the end-to-end build trust a test CA and reach a local
// stand-in for the Play Developer API. Never linked into the shipped program.

#include <cstdlib>
#include <string_view>

#include "base/files.h"
#include "base/overrides.h"

namespace {

const bool installed = [] {
  tallyhaven::Overrides values;
  if (const char* ca = std::getenv("TALLYHAVEN_TEST_EXTRA_CA"); ca != nullptr && *ca != '\0') {
    if (auto pem = tallyhaven::read_whole_file(ca)) values.extra_ca_pem = std::move(*pem);
  }
  if (const char* play = std::getenv("TALLYHAVEN_TEST_PLAY_BASE"); play != nullptr && *play != '\0') {
    values.play_applications_base = play;
  }
  if (const char* skip = std::getenv("TALLYHAVEN_TEST_SKIP_RETRY_WAITS"); skip != nullptr) {
    values.skip_retry_waits = std::string_view(skip) == "1";
  }
  tallyhaven::set_overrides(std::move(values));
  return true;
}();

}  // namespace
