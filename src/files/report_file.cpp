/*
 * Turns the bytes of a plain, gzip or zip file into the report text and the name to upload it
 * under. Every reader goes through unpack, which picks the format and passes on two bounds:
 * `keep`, how much content is held in memory, and `limit`, how much may be unpacked at all. When
 * content is longer than `keep`, the rest is only counted and whole_size tells the full length.
 * report_upload_of then turns the result into an upload.
 */
#include "files/report_file.h"

#include <algorithm>
#include <vector>
#include <zip.h>

#include "base/gzip.h"
#include "base/text.h"
#include "files/report_unpack.h"

namespace tallyhaven {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// --- gzip -------------------------------------------------------------

std::expected<ReportContent, std::string> read_gzip(const std::string& name, std::string_view bytes,
                                                    std::size_t keep, std::size_t limit) {
  auto content = gunzip_kept(bytes, keep, limit);
  if (!content) return std::unexpected(name + ": gunzip: " + content.error());
  // Gzip is known by its content, so the name need not end in .gz: "a.csv.gz" becomes "a.csv",
  // while other names stay as they are.
  bool gz_name = name.size() >= 3 && name.ends_with(".gz");
  return ReportContent{std::move(content->bytes), gz_name ? name.substr(0, name.size() - 3) : name,
                       content->whole_size};
}

// --- zip ---------------------------------------------------------------

struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    // Discarding closes the archive without writing anything back, which is all a read-only one
    // needs.
    if (archive != nullptr) zip_discard(archive);
  }
};

// read_entry holds this as a local while read_zip owns the ZipArchive, so the entry is closed
// before its archive is discarded.
struct ZipEntryFile {
  zip_file_t* file = nullptr;
  ~ZipEntryFile() {
    if (file != nullptr) zip_fclose(file);
  }
};

std::expected<void, std::string> open_zip(std::string_view bytes, ZipArchive& out) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    out.archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // A successful open takes over the source; after a failed one it is still ours to free.
    if (out.archive == nullptr) zip_source_free(source);
  }
  // Copied before zip_error_fini, which may release the text that zip_error_strerror points to.
  std::string text = out.archive == nullptr ? zip_error_strerror(&error) : "";
  zip_error_fini(&error);
  if (out.archive == nullptr) return std::unexpected(text);
  return {};
}

// Folder entries end in a slash, and macOS adds a __MACOSX folder whose companion files can also
// end in .csv; counting those would make a zip with one report look like several.
bool is_csv_entry(std::string_view entry) {
  return !entry.ends_with('/') && !entry.starts_with("__MACOSX") && ends_with_ascii_ci(entry, ".csv");
}

struct CsvEntry {
  // The position in the archive itself, with skipped entries counted, as zip_fopen_index expects;
  // it is not the position in `found`.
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

// Gives 0 when the archive does not tell the size; read_entry then starts with a tiny reservation
// and grows as it reads.
std::size_t listed_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return 0;
  return static_cast<std::size_t>(stat.size);
}

// Reads one entry in one pass: the first `keep` bytes straight into the
// kept string, the rest only counted. The listed size only sizes the
// string, it is never trusted. Errors are "{open error}" or "unzip: {read
// error}" so that the caller can prefix the archive's name.
std::expected<Unpacked, std::string> read_entry(zip_t* archive, zip_uint64_t index, std::size_t keep,
                                                std::size_t limit) {
  ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
  if (entry.file == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
  keep = std::min(keep, limit);
  Unpacked out;
  // The extra byte leaves room for the last read, the one that returns 0. With 100 listed bytes
  // and 100 read, there is still space to ask again without growing the string.
  out.bytes.reserve(std::min(listed_size(archive, index) + 1, keep));
  std::vector<char> scratch;
  std::size_t total = 0;
  for (;;) {
    zip_int64_t n = 0;
    if (out.bytes.size() < keep) {
      const std::size_t start = out.bytes.size();
      // Spare capacity is used up first, then the size doubles, from one chunk upwards. `want` is
      // above `start`, and so is `keep` in this branch, so `room` is at least 1; a read of 0 bytes
      // would look like the end of the entry.
      const std::size_t want = out.bytes.capacity() > start ? out.bytes.capacity() : std::max(2 * start, kChunk);
      const std::size_t room = std::min(want, keep) - start;
      out.bytes.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        n = zip_fread(entry.file, data + start, room);
        // A failed read returns a negative count; it is taken as 0 here so that the string keeps
        // its length, and reported after the call.
        return start + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0));
      });
    } else {
      if (scratch.empty()) scratch.resize(kChunk);
      n = zip_fread(entry.file, scratch.data(), scratch.size());
    }
    if (n < 0) return std::unexpected("unzip: " + std::string(zip_file_strerror(entry.file)));
    if (n == 0) break;
    std::size_t got = static_cast<std::size_t>(n);
    // `total` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes counted, a read of 3 is refused and a read of 2 still fits.
    if (got > limit - total) return std::unexpected("unzip: " + std::string(kUnpackedOverLimit));
    total += got;
  }
  if (total > out.bytes.size()) out.whole_size = total;
  return out;
}

std::string joined(const std::vector<CsvEntry>& entries) {
  std::string out;
  for (const CsvEntry& entry : entries) out += (out.empty() ? "" : ", ") + entry.name;
  return out;
}

std::expected<ReportContent, std::string> read_zip(const std::string& name, std::string_view bytes,
                                                   std::size_t keep, std::size_t limit) {
  ZipArchive zip;
  if (auto opened = open_zip(bytes, zip); !opened) return std::unexpected(name + ": bad zip: " + opened.error());
  std::vector<CsvEntry> entries = csv_entries(zip.archive);
  if (entries.empty()) return std::unexpected(name + ": the zip has no .csv inside");
  // An upload carries one kind and one period, so there is no choosing between several CSV files;
  // the message lists them for the user.
  if (entries.size() > 1) {
    return std::unexpected(name + ": the zip has " + std::to_string(entries.size()) + " CSV files (" +
                           joined(entries) + "); unzip it and push them one by one");
  }
  const CsvEntry& csv = entries.front();
  auto content = read_entry(zip.archive, csv.index, keep, limit);
  if (!content) return std::unexpected(name + ": " + content.error());
  std::size_t slash = csv.name.rfind('/');
  // "2024/report.csv" is uploaded as "report.csv"; the zip's own name appears only in error
  // messages.
  std::string upload_name = slash == std::string::npos ? csv.name : csv.name.substr(slash + 1);
  return ReportContent{std::move(content->bytes), std::move(upload_name), content->whole_size};
}

// Plain bytes are moved out of `bytes`; packed ones are left in it.
std::expected<ReportContent, std::string> unpack(const std::string& name, std::string& bytes, std::size_t keep,
                                                 std::size_t limit) {
  // The leading bytes decide, not the name. Content that matches neither mark is passed on
  // unchanged as plain.
  if (has_gzip_magic(bytes)) return read_gzip(name, bytes, keep, limit);
  if (starts_with_bytes(bytes, std::string_view("PK\x03\x04", 4))) return read_zip(name, bytes, keep, limit);
  return ReportContent{std::move(bytes), name, std::nullopt};
}

}  // namespace

std::expected<ReportContent, std::string> read_report_file_within(const std::string& name,
                                                                  std::string bytes,
                                                                  std::size_t limit) {
  auto content = unpack(name, bytes, kWholeInOnePass, limit);
  // Plain content has no whole_size and returns here, so the second unpack below never meets a
  // `bytes` that was moved from. Packed input is still intact and can be read again, this time
  // with `keep` set to the length just counted.
  if (!content || !content->whole_size) return content;
  // Longer than one pass keeps, and within the limit: keep it all.
  const std::size_t whole = *content->whole_size;
  content->bytes = std::string();
  return unpack(name, bytes, whole, limit);
}

std::expected<ReportContent, std::string> read_report_file(const std::string& name, std::string bytes) {
  return read_report_file_within(name, std::move(bytes), kUnpackedLimit);
}

std::expected<ReportContent, std::string> read_report_file_kept(const std::string& name, std::string bytes,
                                                                std::size_t keep) {
  return unpack(name, bytes, keep, kUnpackedLimit);
}

std::expected<ReportContent, std::string> read_report_for_upload(const std::string& name,
                                                                 std::string bytes) {
  // With a limit of L, packed content of L + 1 bytes is still kept whole, yet is already too long
  // by its own size; from L + 2 on, whole_size gives the length.
  return read_report_file_kept(name, std::move(bytes), kReportBodyLimit + 1);
}

ReportUpload report_upload_of(std::string kind, std::string period, ReportContent content,
                              std::optional<std::string> filename) {
  ReportUpload upload;
  upload.kind = std::move(kind);
  upload.period = std::move(period);
  upload.filename = filename ? std::move(*filename) : std::move(content.upload_name);
  // Taken from the name chosen just above, so a CSV report sent as "june.txt" goes out as
  // text/plain.
  upload.content_type = content_type_for(*upload.filename);
  upload.body = std::move(content.bytes);
  upload.whole_size = content.whole_size;
  return upload;
}

std::string content_type_for(std::string_view upload_name) {
  return ends_with_ascii_ci(upload_name, ".csv") ? "text/csv; charset=utf-8" : "text/plain; charset=utf-8";
}

}  // namespace tallyhaven
