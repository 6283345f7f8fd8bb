/*
 * Pins how ServiceHealth ranks and keeps the marks of each service, and how skipped_step_text
 * turns them into the line for a step left out.
 */
#include <gtest/gtest.h>

#include "collect/service_health.h"

namespace tallyhaven {
namespace {

using Standing = ServiceHealth::Standing;

// The marks build on each other, so their order matters: a second Down keeps the first text,
// Stopped replaces both standing and text, and a Down after it changes neither.
TEST(ServiceHealth, AStopForQuotaOutranksAnOutageAndTheFirstReasonIsKept) {
  ServiceHealth health;
  EXPECT_EQ(health.standing("App Store Connect"), Standing::Up);
  EXPECT_EQ(health.why("App Store Connect"), std::nullopt);
  health.mark("App Store Connect", Standing::Down, "App Store Connect gave no answer for 3 days in a row");
  health.mark("App Store Connect", Standing::Down, "a later outage");
  EXPECT_EQ(health.why("App Store Connect"), "App Store Connect gave no answer for 3 days in a row");
  health.mark("App Store Connect", Standing::Stopped, "App Store Connect asked to wait 3600 s before the next request");
  health.mark("App Store Connect", Standing::Down, "an outage after the stop");
  EXPECT_EQ(health.standing("App Store Connect"), Standing::Stopped);
  EXPECT_EQ(health.why("App Store Connect"), "App Store Connect asked to wait 3600 s before the next request");
  // Each service stands for itself.
  EXPECT_EQ(health.standing("Google Play Developer API"), Standing::Up);
  health.clear();
  EXPECT_EQ(health.standing("App Store Connect"), Standing::Up);
}

// Only the services a step names count: with Google Cloud Storage down, a step that needs Google
// Play Developer API alone gets no line. In the list of two, the one that is down is found
// although it stands second.
TEST(ServiceHealth, AStepThatNeedsAServiceNotUpSaysSoInOneLine) {
  ServiceHealth health;
  EXPECT_EQ(skipped_step_text(health, "the installs reports", {"Google Cloud Storage"}), std::nullopt);
  health.mark("Google Cloud Storage", Standing::Down, "Google Cloud Storage answered HTTP 503 for 3 files in a row");
  EXPECT_EQ(skipped_step_text(health, "the installs reports", {"Google Play Developer API"}), std::nullopt);
  EXPECT_EQ(skipped_step_text(health, "the installs reports", {"Google Play Developer API", "Google Cloud Storage"}),
            "the installs reports not synced: earlier in this run, Google Cloud Storage answered HTTP 503 for 3 "
            "files in a row; the next run sends them");
}

}  // namespace
}  // namespace tallyhaven
