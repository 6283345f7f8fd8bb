#pragma once
// Uploading one local report file under a kind and period chosen by the user.

#include <optional>
#include <string>

#include "base/file_system.h"
#include "sink/ingest.h"

namespace tallyhaven {

// Checks the kind and period, reads the file at `path`, unpacks it and
// uploads it under `filename` (or the unpacked file's own name). Every
// failure before the upload is a Message: the kind/period rejection,
// "{path}: {error}", the unpacking messages, or "{name}: file is empty".
IngestResult push_file(FileSystem& files, IngestClient& client, const std::string& path, const std::string& kind,
                       const std::string& period, const std::optional<std::string>& filename);

}  // namespace tallyhaven
