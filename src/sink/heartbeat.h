#pragma once
// The batch that ends every store sync: which collector ran and the errors
// it met, so that TallyHaven shows a collector that runs but fails.

#include "base/sync_error.h"
#include "sink/ingest.h"

namespace tallyhaven {

// The body of the heartbeat batch for `errors`.
Json heartbeat_body(const SyncErrors& errors);

// Sends the heartbeat batch.
IngestResult send_heartbeat(IngestClient& client, const SyncErrors& errors);

}  // namespace tallyhaven
