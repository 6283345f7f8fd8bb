#pragma once
// read_report_file with its unpacking cap as a parameter, so that the cap's
// behaviour can be shown without building gigabyte archives.

#include <cstddef>
#include <expected>
#include <string>

#include "base/gzip.h"
#include "files/report_file.h"

namespace tallyhaven {

// As read_report_file, refusing unpacked content of more than `limit` bytes
// with "{name}: gunzip: unpacked content is over 1 GiB" or
// "{name}: unzip: unpacked content is over 1 GiB".
std::expected<ReportContent, std::string> read_report_file_within(const std::string& name,
                                                                  std::string bytes,
                                                                  std::size_t limit);

}  // namespace tallyhaven
