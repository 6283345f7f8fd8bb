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
  // A report too long to upload is only counted past the limit.
  auto content = read_report_file_kept(name, std::move(*bytes), kReportBodyLimit + 1);
  if (!content) return refused(content.error());
  if (content->bytes.empty()) return refused(name + ": file is empty");
  ReportUpload upload;
  upload.kind = kind;
  upload.period = period;
  upload.filename = filename ? *filename : content->upload_name;
  upload.content_type = content_type_for(*upload.filename);
  upload.body = std::move(content->bytes);
  upload.whole_size = content->whole_size;
  return upload_report(client, upload);
}

}  // namespace tallyhaven
