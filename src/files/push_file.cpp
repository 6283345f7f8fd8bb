/*
 * Uploads one local file as a report whose kind and period come from the caller. The pair is
 * checked before the disk is touched; then the file is read, unpacked and sent, and the first
 * failure ends the call with a message.
 */
#include "files/push_file.h"

#include <filesystem>

#include "base/file_system.h"
#include "base/gzip.h"
#include "base/text.h"
#include "files/kinds.h"
#include "files/report_file.h"

namespace tallyhaven {

namespace {

IngestResult refused(std::string message) { return std::unexpected(IngestError::text(std::move(message))); }

std::string last_component(const std::string& path) {
  return to_valid_utf8(std::filesystem::path(path).filename().string());
}

}  // namespace

IngestResult push_file(FileSystem& files, IngestClient& client, const std::string& path, const std::string& kind,
                       const std::string& period, const std::optional<std::string>& filename) {
  if (auto fits = check_kind_period(kind, period); !fits) return refused(fits.error());
  auto bytes = files.read_file(path, kUnpackedLimit);
  if (!bytes) return refused(path + ": " + bytes.error());
  const std::string name = last_component(path);
  auto content = read_report_for_upload(name, std::move(*bytes));
  if (!content) return refused(content.error());
  // Tested after unpacking, so a packed file around an empty report is refused as well as an empty
  // plain file.
  if (content->bytes.empty()) return refused(name + ": file is empty");
  return upload_report(client, report_upload_of(kind, period, std::move(*content), filename));
}

}  // namespace tallyhaven
