#include "files/report_file.h"

#include <algorithm>
#include <functional>
#include <vector>
#include <zip.h>

#include "base/gzip.h"
#include "base/text.h"
#include "files/report_unpack.h"

namespace tallyhaven {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

using ChunkSink = std::function<void(const char*, std::size_t)>;

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// --- gzip -------------------------------------------------------------

std::expected<ReportContent, std::string> read_gzip(const std::string& name, std::string_view bytes,
                                                    std::size_t limit) {
  auto content = gunzip(bytes, limit);
  if (!content) return std::unexpected(name + ": gunzip: " + content.error());
  bool gz_name = name.size() >= 3 && name.ends_with(".gz");
  return ReportContent{std::move(*content), gz_name ? name.substr(0, name.size() - 3) : name};
}

// --- zip ---------------------------------------------------------------

struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive != nullptr) zip_discard(archive);
  }
};

struct ZipEntryFile {
  zip_file_t* file = nullptr;
  ~ZipEntryFile() {
    if (file != nullptr) zip_fclose(file);
  }
};

std::expected<void, std::string> open_zip(std::string_view bytes, ZipArchive& out) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    out.archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (out.archive == nullptr) zip_source_free(source);
  }
  std::string text = out.archive == nullptr ? zip_error_strerror(&error) : "";
  zip_error_fini(&error);
  if (out.archive == nullptr) return std::unexpected(text);
  return {};
}

bool is_csv_entry(std::string_view entry) {
  return !entry.ends_with('/') && !entry.starts_with("__MACOSX") && ends_with_ascii_ci(entry, ".csv");
}

struct CsvEntry {
  zip_uint64_t index = 0;
  std::string name;
};

std::vector<CsvEntry> csv_entries(zip_t* archive) {
  std::vector<CsvEntry> found;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry != nullptr && is_csv_entry(entry)) found.push_back({static_cast<zip_uint64_t>(i), entry});
  }
  return found;
}

// Reads one entry chunk by chunk; errors are "{open error}" or
// "unzip: {read error}" so that the caller can prefix the archive's name.
std::expected<std::size_t, std::string> read_entry(zip_t* archive, zip_uint64_t index,
                                                   std::size_t limit, const ChunkSink& sink) {
  ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
  if (entry.file == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
  std::vector<char> buffer(kChunk);
  std::size_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected("unzip: " + std::string(zip_file_strerror(entry.file)));
    if (n == 0) return total;
    std::size_t got = static_cast<std::size_t>(n);
    if (got > limit - total) return std::unexpected("unzip: " + std::string(kUnpackedOverLimit));
    total += got;
    sink(buffer.data(), got);
  }
}

std::string joined(const std::vector<CsvEntry>& entries) {
  std::string out;
  for (const CsvEntry& entry : entries) out += (out.empty() ? "" : ", ") + entry.name;
  return out;
}

std::expected<ReportContent, std::string> read_zip(const std::string& name, std::string_view bytes,
                                                   std::size_t limit) {
  ZipArchive zip;
  if (auto opened = open_zip(bytes, zip); !opened) return std::unexpected(name + ": bad zip: " + opened.error());
  std::vector<CsvEntry> entries = csv_entries(zip.archive);
  if (entries.empty()) return std::unexpected(name + ": the zip has no .csv inside");
  if (entries.size() > 1) {
    return std::unexpected(name + ": the zip has " + std::to_string(entries.size()) + " CSV files (" +
                           joined(entries) + "); unzip it and push them one by one");
  }
  const CsvEntry& csv = entries.front();
  // Measured before it is kept, as for gzip.
  auto size = read_entry(zip.archive, csv.index, limit, [](const char*, std::size_t) {});
  if (!size) return std::unexpected(name + ": " + size.error());
  std::string content;
  content.reserve(*size);
  auto again = read_entry(zip.archive, csv.index, limit,
                          [&](const char* p, std::size_t n) { content.append(p, n); });
  if (!again) return std::unexpected(name + ": " + again.error());
  std::size_t slash = csv.name.rfind('/');
  std::string upload_name = slash == std::string::npos ? csv.name : csv.name.substr(slash + 1);
  return ReportContent{std::move(content), std::move(upload_name)};
}

}  // namespace

std::expected<ReportContent, std::string> read_report_file_within(const std::string& name,
                                                                  std::string bytes,
                                                                  std::size_t limit) {
  if (has_gzip_magic(bytes)) return read_gzip(name, bytes, limit);
  if (starts_with_bytes(bytes, std::string_view("PK\x03\x04", 4))) return read_zip(name, bytes, limit);
  return ReportContent{std::move(bytes), name};
}

std::expected<ReportContent, std::string> read_report_file(const std::string& name, std::string bytes) {
  return read_report_file_within(name, std::move(bytes), kUnpackedLimit);
}

std::string content_type_for(std::string_view upload_name) {
  return ends_with_ascii_ci(upload_name, ".csv") ? "text/csv; charset=utf-8" : "text/plain; charset=utf-8";
}

}  // namespace tallyhaven
