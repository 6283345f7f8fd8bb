#pragma once
// The real file system with a power cut at a chosen step: that call and
// every later one fail, and drop_unsynced() then puts the disk back to what
// a machine that lost power at that moment would show after its restart.
// Bytes count only once their file was synced (fsync or fdatasync); a
// creation, rename or removal counts only once its folder was synced. What
// was on disk before the test is taken as durable.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/forwarding_file_system.h"

namespace tallyhaven::testing {

class CrashingFileSystem final : public ForwardingFileSystem {
 public:
  // Every call is one step, counted from 0; the step `crash_at` is the
  // first to fail.
  explicit CrashingFileSystem(std::size_t crash_at);

  bool crashed() const { return steps_ > crash_at_; }
  std::size_t steps() const { return steps_; }
  // Rewrites the files this file system touched to their durable content,
  // or removes them when their name was never made durable.
  void drop_unsynced();

  std::expected<std::string, FileError> read_file(const std::string& path, std::size_t cap) override;
  std::expected<std::unique_ptr<ReadableFile>, FileError> open_for_reading(const std::string& path,
                                                                             std::size_t cap) override;
  std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(const std::string& path,
                                                                             WriteMode mode) override;
  std::expected<void, FileError> rename(const std::string& from, const std::string& to) override;
  std::expected<void, FileError> remove(const std::string& path) override;
  std::expected<void, FileError> make_folders(const std::string& folder) override;
  std::expected<void, FileError> sync_folder(const std::string& folder) override;
  std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::string& folder) override;
  std::optional<std::string> canonical_path(const std::string& path) override;
  std::optional<FileInfo> file_info(const std::string& path) override;
  std::expected<std::unique_ptr<FileLock>, FileError> lock(const std::string& path,
                                                             const LockRequest& request) override;

  // The step counter, for the files handed out: true when this step fails.
  bool step();

  // A file's bytes as written and as synced.
  struct Inode {
    std::string current;
    std::string synced;
  };
  Inode& inode(std::size_t id) { return inodes_[id]; }

 private:
  void touch(const std::string& path);

  std::size_t crash_at_;
  std::size_t steps_ = 0;
  std::vector<Inode> inodes_;
  // Path → inode, as the folder shows it now and as its last sync left it.
  std::map<std::string, std::optional<std::size_t>> live_, durable_;
};

}  // namespace tallyhaven::testing
