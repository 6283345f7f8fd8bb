/*
 * Simulates a power cut on top of the real disk. Each file operation counts a step, and from the
 * chosen step on they report failure. Until then calls reach the system file system, while the
 * inodes keep a file's current and synced bytes and two maps tie paths to inodes: live_ for the
 * names as they are now, durable_ for the names a cut would leave. File syncs update the synced
 * bytes, folder syncs update durable_, and drop_unsynced then rewrites the disk from both.
 */
#include "support/crashing_file_system.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tallyhaven::testing {
namespace {

namespace fs = std::filesystem;

const char* const kCrashed = "Input/output error (power cut)";

std::optional<std::string> bytes_on_disk(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// Holds its inode by index, which stays valid as inodes_ grows and still names the same bytes
// after the path is renamed. The owner is held by reference and must outlive the file.
class CrashingFile final : public WritableFile {
 public:
  CrashingFile(CrashingFileSystem& owner, std::size_t inode, std::unique_ptr<WritableFile> real)
      : owner_(owner), inode_(inode), real_(std::move(real)) {}

  std::expected<void, FileError> append(std::string_view bytes) override {
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    auto written = real_->append(bytes);
    // Only current grows here; synced keeps the older bytes until a sync succeeds, so a cut loses
    // this append.
    if (written) owner_.inode(inode_).current += bytes;
    return written;
  }
  std::expected<void, FileError> sync() override { return synced(real_->sync()); }
  std::expected<void, FileError> sync_data() override { return synced(real_->sync_data()); }
  std::expected<std::uint64_t, FileError> size() override {
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    return real_->size();
  }
  std::expected<std::string, FileError> read_at(std::uint64_t offset, std::size_t count) override {
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    return real_->read_at(offset, count);
  }
  std::expected<void, FileError> truncate(std::uint64_t length) override {
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    auto cut = real_->truncate(length);
    if (cut) owner_.inode(inode_).current.resize(static_cast<std::size_t>(length));
    return cut;
  }
  std::expected<void, FileError> close() override {
    // The real close runs before the step is counted, so the open file is released even after the
    // cut.
    auto closed = real_->close();
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    return closed;
  }

 private:
  // The real sync has already run by now, but one that lands on the crashing step leaves synced as
  // it was, so its bytes count as lost.
  std::expected<void, FileError> synced(std::expected<void, FileError> result) {
    if (owner_.step()) return std::unexpected(std::string(kCrashed));
    if (result) owner_.inode(inode_).synced = owner_.inode(inode_).current;
    return result;
  }

  CrashingFileSystem& owner_;
  std::size_t inode_;
  std::unique_ptr<WritableFile> real_;
};

}  // namespace

CrashingFileSystem::CrashingFileSystem(std::size_t crash_at)
    : ForwardingFileSystem(system_file_system()), crash_at_(crash_at) {}

// With crash_at_ 2 the first two operations go through, and the third and every later one fail.
bool CrashingFileSystem::step() { return steps_++ >= crash_at_; }

// Must run before an operation changes the path, while the old bytes can still be read. What is
// there at first use counts as fully durable; a path without a regular file gets no inode, so
// drop_unsynced removes whatever was made there unless its folder was synced.
void CrashingFileSystem::touch(const std::string& path) {
  if (live_.contains(path)) return;
  std::optional<std::size_t> id;
  if (auto bytes = bytes_on_disk(path)) {
    id = inodes_.size();
    inodes_.push_back(Inode{*bytes, *bytes});
  }
  live_[path] = id;
  durable_[path] = id;
}

// A temporary file written, synced and renamed over an existing one, with no folder sync, ends
// with the old bytes back under the target and the temporary name gone.
void CrashingFileSystem::drop_unsynced() {
  for (const auto& [path, id] : durable_) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!id) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << inodes_[*id].synced;
  }
}

std::expected<std::string, FileError> CrashingFileSystem::read_file(const std::string& path, std::size_t cap) {
  if (step()) return std::unexpected(std::string(kCrashed));
  return inner().read_file(path, cap);
}

std::expected<std::unique_ptr<ReadableFile>, FileError> CrashingFileSystem::open_for_reading(const std::string& path,
                                                                                             std::size_t cap) {
  if (step()) return std::unexpected(std::string(kCrashed));
  return inner().open_for_reading(path, cap);
}

std::expected<std::unique_ptr<WritableFile>, FileError> CrashingFileSystem::open_for_writing(
    const std::string& path, WriteMode mode) {
  if (step()) return std::unexpected(std::string(kCrashed));
  touch(path);
  auto file = inner().open_for_writing(path, mode);
  if (!file) return std::unexpected(file.error());
  // A new file gets an inode in live_ only: even with its bytes synced, its name survives the cut
  // only after a folder sync.
  if (!live_[path]) {
    live_[path] = inodes_.size();
    inodes_.push_back(Inode{});
  }
  Inode& node = inodes_[*live_[path]];
  // The synced bytes stay, so a cut before the next file sync brings back the text from before the
  // truncation.
  if (mode == WriteMode::Truncate) node.current.clear();
  return std::make_unique<CrashingFile>(*this, *live_[path], std::move(*file));
}

std::expected<void, FileError> CrashingFileSystem::rename(const std::string& from, const std::string& to) {
  if (step()) return std::unexpected(std::string(kCrashed));
  touch(from);
  touch(to);
  auto renamed = inner().rename(from, to);
  if (renamed) {
    live_[to] = live_[from];
    live_[from] = std::nullopt;
  }
  return renamed;
}

std::expected<void, FileError> CrashingFileSystem::remove(const std::string& path) {
  if (step()) return std::unexpected(std::string(kCrashed));
  touch(path);
  auto removed = inner().remove(path);
  if (removed) live_[path] = std::nullopt;
  return removed;
}

std::expected<void, FileError> CrashingFileSystem::make_folders(const std::string& folder) {
  if (step()) return std::unexpected(std::string(kCrashed));
  return inner().make_folders(folder);
}

std::expected<void, FileError> CrashingFileSystem::sync_folder(const std::string& folder) {
  if (step()) return std::unexpected(std::string(kCrashed));
  auto synced = inner().sync_folder(folder);
  if (synced) {
    // Names without an inode are copied too, which is how removals and the old side of a rename
    // become durable. The folder must be spelled just as the parent part of the recorded paths.
    for (const auto& [path, id] : live_) {
      if (folder_of(path) == folder) durable_[path] = id;
    }
  }
  return synced;
}

std::expected<std::vector<FolderEntry>, FileError> CrashingFileSystem::list_folder(const std::string& folder) {
  if (step()) return std::unexpected(std::string(kCrashed));
  return inner().list_folder(folder);
}

std::optional<std::string> CrashingFileSystem::canonical_path(const std::string& path) {
  if (step()) return std::nullopt;
  return inner().canonical_path(path);
}

std::optional<FileInfo> CrashingFileSystem::file_info(const std::string& path) {
  if (step()) return std::nullopt;
  return inner().file_info(path);
}

std::expected<std::unique_ptr<FileLock>, FileError> CrashingFileSystem::lock(const std::string& path,
                                                                               const LockRequest& request) {
  if (step()) return std::unexpected(std::string(kCrashed));
  return inner().lock(path, request);
}

}  // namespace tallyhaven::testing
