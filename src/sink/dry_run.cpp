#include "sink/dry_run.h"

#include "base/file_system.h"

namespace tallyhaven {

namespace {

std::string log_path(const std::string& folder) { return folder + "/" + kRequestLogName; }

std::string log_line(const std::string& path, const std::string& content_type,
                     std::string_view body, const std::string& file_name) {
  Json line = {{"bytes", body.size()},
               {"content_type", content_type},
               {"file", file_name},
               {"method", "POST"},
               {"path", path}};
  return compact_json(line) + "\n";
}

// Periods of some kinds come from outside (bucket listings); a name that
// could leave the folder is refused rather than written somewhere else.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::expected<IngestClient, std::string> open_dry_run(const Env& env, const std::string& folder) {
  if (auto made = env.files->make_folders(folder); !made) {
    return std::unexpected("dry-run dir " + folder + ": " + made.error());
  }
  auto emptied = write_file(*env.files, log_path(folder), "");
  if (!emptied) return std::unexpected(emptied.error());
  return IngestClient{&env, DryRunRecorder{folder}};
}

IngestResult record_request(FileSystem& files, const DryRunRecorder& recorder, const std::string& path,
                            const std::string& content_type, std::string_view body,
                            const std::string& file_name) {
  if (!is_plain_file_name(file_name)) {
    return std::unexpected(
        IngestError::text("dry-run file name `" + file_name + "` is not a plain file name"));
  }
  auto written = write_file(files, recorder.folder + "/" + file_name, body);
  if (!written) return std::unexpected(IngestError::text(written.error()));
  // Appends to the existing log only: a log deleted during the run stays
  // gone, so the loss shows as an error instead of a silently shortened log.
  auto logged = append_to_existing_file(files, log_path(recorder.folder),
                                        log_line(path, content_type, body, file_name));
  if (!logged) return std::unexpected(IngestError::text(logged.error()));
  return Json{{"status", "dry_run"}};
}

}  // namespace tallyhaven
