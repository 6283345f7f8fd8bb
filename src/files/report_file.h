#pragma once
// Turning a report file's bytes into the plain report to upload.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sink/ingest.h"

namespace tallyhaven {

struct ReportContent {
  std::string bytes;
  std::string upload_name;
  // Set only when `bytes` holds just the first part of the report: its
  // whole length.
  std::optional<std::size_t> whole_size = std::nullopt;
};

// `name` is the file's own name (no folders); it starts every message.
// .gz and .zip are unpacked in memory, bounded at 1 GiB.
std::expected<ReportContent, std::string> read_report_file(const std::string& name,
                                                           std::string bytes);

// As read_report_file, in one pass that keeps only the first `keep` bytes of
// unpacked content and counts the rest (whole_size), so that a report that
// is refused for its length costs no more memory than `keep`. Plain files
// are kept whole.
std::expected<ReportContent, std::string> read_report_file_kept(const std::string& name,
                                                                std::string bytes, std::size_t keep);

// As read_report_file_kept with one byte past the upload limit kept: a report
// too long to upload costs no more memory than the limit and is still
// refused with its whole length.
std::expected<ReportContent, std::string> read_report_for_upload(const std::string& name,
                                                                 std::string bytes);

// "text/csv; charset=utf-8" for a .csv name, else "text/plain; charset=utf-8".
std::string content_type_for(std::string_view upload_name);

// The upload of `content` as a `kind` report of `period`, sent as
// `filename` when given, else under the report's own name, with the content
// type of the name it is sent as.
ReportUpload report_upload_of(std::string kind, std::string period, ReportContent content,
                              std::optional<std::string> filename = std::nullopt);

}  // namespace tallyhaven
