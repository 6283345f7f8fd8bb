#pragma once
// Turning a report file's bytes into the plain report to upload.

#include <expected>
#include <string>
#include <string_view>

namespace tallyhaven {

struct ReportContent {
  std::string bytes;
  std::string upload_name;
};

// `name` is the file's own name (no folders); it starts every message.
// .gz and .zip are unpacked in memory, bounded at 1 GiB.
std::expected<ReportContent, std::string> read_report_file(const std::string& name,
                                                           std::string bytes);

// "text/csv; charset=utf-8" for a .csv name, else "text/plain; charset=utf-8".
std::string content_type_for(std::string_view upload_name);

}  // namespace tallyhaven
