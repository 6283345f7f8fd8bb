/*
 * Wraps a real file system, makes chosen calls fail and keeps a log of the steps taken. An
 * operation that can be made to fail first asks take_fault, which logs the step, and goes on to
 * the real system only when no planned fault answers; closing is the one exception. Files opened
 * for writing are handed out inside a wrapper that uses the same fault list and log, so one plan
 * can cover a save from its opening to the folder sync.
 */
#include "support/faulty_file_system.h"

namespace tallyhaven::testing {
namespace {

// These words go into the log that steps() returns, so checks of that log depend on their exact
// spelling.
const char* step_name(FileStep step) {
  switch (step) {
    case FileStep::Open: return "open";
    case FileStep::Write: return "write";
    case FileStep::Sync: return "fsync";
    case FileStep::Close: return "close";
    case FileStep::Rename: return "rename";
    case FileStep::MakeFolders: return "mkdir";
    case FileStep::Read: return "read";
    case FileStep::List: return "list";
    case FileStep::SyncData: return "fdatasync";
    case FileStep::Truncate: return "truncate";
    case FileStep::Lock: return "lock";
    case FileStep::SyncFolder: return "fsync folder";
  }
  return "?";
}

// Holds a reference to the file system that made it, so it must not outlive that object. Its path
// stays the one given at opening, even if the file is renamed meanwhile.
class FaultyFile final : public WritableFile {
 public:
  FaultyFile(FaultyFileSystem& owner, std::string path, std::unique_ptr<WritableFile> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

  std::expected<void, FileError> append(std::string_view bytes) override {
    if (auto error = owner_.take_fault(FileStep::Write, path_)) return std::unexpected(*error);
    return real_->append(bytes);
  }
  std::expected<void, FileError> sync() override {
    if (auto error = owner_.take_fault(FileStep::Sync, path_)) return std::unexpected(*error);
    return real_->sync();
  }
  std::expected<void, FileError> sync_data() override {
    if (auto error = owner_.take_fault(FileStep::SyncData, path_)) return std::unexpected(*error);
    return real_->sync_data();
  }
  std::expected<std::uint64_t, FileError> size() override { return real_->size(); }
  std::expected<std::string, FileError> read_at(std::uint64_t offset, std::size_t count) override {
    return real_->read_at(offset, count);
  }
  std::expected<void, FileError> truncate(std::uint64_t length) override {
    if (auto error = owner_.take_fault(FileStep::Truncate, path_)) return std::unexpected(*error);
    return real_->truncate(length);
  }
  std::expected<void, FileError> close() override {
    // The real close runs even when a fault is planned, so that a simulated failure does not leave
    // the real file open. The fault then takes the place of the real result.
    auto closed = real_->close();
    if (auto error = owner_.take_fault(FileStep::Close, path_)) return std::unexpected(*error);
    return closed;
  }

 private:
  FaultyFileSystem& owner_;
  std::string path_;
  std::unique_ptr<WritableFile> real_;
};

}  // namespace

namespace {

// The errno whose text `text` is, 0 for none.
int errno_named(const std::string& text) {
  // A text that matches no code from 1 to 255 gives 0, so a made-up message still works as an
  // error.
  for (int code = 1; code < 256; ++code) {
    if (os_error_text(code) == text) return code;
  }
  return 0;
}

}  // namespace

// Logs before it looks for a fault, so failed steps appear in the log too. A matching fault with
// skips left counts down and the search goes on, so one call can count down several faults. With
// skip = 2, two matching calls pass and the third fails. A fault that fires is removed, and those
// after it in the list do not count that call.
std::optional<FileError> FaultyFileSystem::take_fault(FileStep step, const std::string& path) {
  steps_.push_back(std::string(step_name(step)) + " " + path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->step != step || path.find(it->path_part) == std::string::npos) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Built before the erase, which destroys the fault holding the text.
    FileError error(it->error, errno_named(it->error));
    faults_.erase(it);
    return error;
  }
  return std::nullopt;
}

std::expected<std::string, FileError> FaultyFileSystem::read_file(const std::string& path,
                                                                   std::size_t cap) {
  if (auto error = take_fault(FileStep::Read, path)) return std::unexpected(*error);
  return inner().read_file(path, cap);
}

std::expected<std::unique_ptr<ReadableFile>, FileError> FaultyFileSystem::open_for_reading(const std::string& path,
                                                                                           std::size_t cap) {
  if (auto error = take_fault(FileStep::Read, path)) return std::unexpected(*error);
  // The file is returned unwrapped, so later reads from it are not steps.
  return inner().open_for_reading(path, cap);
}

std::expected<std::unique_ptr<WritableFile>, FileError> FaultyFileSystem::open_for_writing(
    const std::string& path, WriteMode mode) {
  if (auto error = take_fault(FileStep::Open, path)) return std::unexpected(*error);
  auto file = inner().open_for_writing(path, mode);
  if (!file) return std::unexpected(file.error());
  return std::make_unique<FaultyFile>(*this, path, std::move(*file));
}

std::expected<void, FileError> FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  // Matched and logged by the new name, so a plan has to name the target, not the source.
  if (auto error = take_fault(FileStep::Rename, to)) return std::unexpected(*error);
  return inner().rename(from, to);
}

std::expected<std::unique_ptr<FileLock>, FileError> FaultyFileSystem::lock(const std::string& path,
                                                                             const LockRequest& request) {
  if (auto error = take_fault(FileStep::Lock, path)) return std::unexpected(*error);
  return inner().lock(path, request);
}

std::expected<void, FileError> FaultyFileSystem::sync_folder(const std::string& folder) {
  if (auto error = take_fault(FileStep::SyncFolder, folder)) return std::unexpected(*error);
  return inner().sync_folder(folder);
}

std::expected<void, FileError> FaultyFileSystem::make_folders(const std::string& folder) {
  if (auto error = take_fault(FileStep::MakeFolders, folder)) return std::unexpected(*error);
  return inner().make_folders(folder);
}

std::expected<std::vector<FolderEntry>, FileError> FaultyFileSystem::list_folder(
    const std::string& folder) {
  if (auto error = take_fault(FileStep::List, folder)) return std::unexpected(*error);
  return inner().list_folder(folder);
}

}  // namespace tallyhaven::testing
