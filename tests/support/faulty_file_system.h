#pragma once
// The real file system with one step made to fail on purpose: the n-th
// open, write, fsync, fdatasync, truncation, close, rename, lock, folder
// creation or folder sync whose path contains a given text, so that tests can show what a
// full disk or a failing rename does at each step of a save.

#include <memory>
#include <string>
#include <vector>

#include "base/forwarding_file_system.h"

namespace tallyhaven::testing {

enum class FileStep { Open, Write, Sync, Close, Rename, MakeFolders, Read, List, SyncData, Truncate, Lock, SyncFolder };

struct PlannedFault {
  FileStep step = FileStep::Write;
  std::string path_part;  // only paths holding this text count; empty: every path
  int skip = 0;           // matching calls that still succeed before the failing one
  // The text of an errno is failed with that errno, as the system would.
  std::string error = "No space left on device";
};

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  explicit FaultyFileSystem(std::shared_ptr<FileSystem> real) : ForwardingFileSystem(std::move(real)) {}

  // Fails one future call as planned; faults are independent of each other.
  void fail(PlannedFault fault) { faults_.push_back(std::move(fault)); }
  // Every step that was taken, as "{step} {path}", for checks of the order.
  const std::vector<std::string>& steps() const { return steps_; }

  std::expected<std::string, FileError> read_file(const std::string& path, std::size_t cap) override;
  // A planned Read fault fails the opening, as it fails read_file.
  std::expected<std::unique_ptr<ReadableFile>, FileError> open_for_reading(const std::string& path,
                                                                             std::size_t cap) override;
  std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(const std::string& path,
                                                                             WriteMode mode) override;
  std::expected<void, FileError> rename(const std::string& from, const std::string& to) override;
  std::expected<void, FileError> make_folders(const std::string& folder) override;
  std::expected<void, FileError> make_private_folders(const std::string& folder) override {
    if (auto error = take_fault(FileStep::MakeFolders, folder)) return std::unexpected(*error);
    return inner().make_private_folders(folder);
  }
  std::expected<void, FileError> sync_folder(const std::string& folder) override;
  std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::string& folder) override;
  std::expected<std::unique_ptr<FileLock>, FileError> lock(const std::string& path,
                                                             const LockRequest& request) override;

  // The planned error when this call is the one to fail, else none.
  std::optional<FileError> take_fault(FileStep step, const std::string& path);

 private:
  std::vector<PlannedFault> faults_;
  std::vector<std::string> steps_;
};

}  // namespace tallyhaven::testing
