/*
 * Two pass-through layers, one for a file system and one for a file open for writing. Each
 * override hands its arguments to the wrapped object and returns the result, errors included,
 * unchanged. The layers are not tied together: open_for_writing returns the wrapped system's own
 * file, so a wrapper that wants to step into append, sync or close overrides open_for_writing and
 * puts the result into a subclass of ForwardingWritableFile.
 */
#pragma once
// A FileSystem that passes every call on to another one, so that a wrapper
// (a test's fault injection, a reader that notes what it did) overrides the
// one call it is about and inherits the rest.

#include <memory>
#include <utility>

#include "base/file_system.h"

namespace tallyhaven {

// Calls that the wrapped system makes on itself do not come back through this object, so an
// override sees only what is called on the wrapper.
class ForwardingFileSystem : public FileSystem {
 public:
  // `inner` must not be null, since the calls use it unchecked. Ownership is shared, so the
  // creator can keep its own pointer to the wrapped system.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  std::expected<std::string, FileError> read_file(const std::string& path, std::size_t cap) override {
    return inner_->read_file(path, cap);
  }
  // Does not pass through read_file, so a wrapper that is about reading content has to override
  // both.
  std::expected<std::unique_ptr<ReadableFile>, FileError> open_for_reading(const std::string& path,
                                                                             std::size_t cap) override {
    return inner_->open_for_reading(path, cap);
  }
  std::expected<std::unique_ptr<WritableFile>, FileError> open_for_writing(const std::string& path,
                                                                             WriteMode mode) override {
    return inner_->open_for_writing(path, mode);
  }
  std::expected<void, FileError> rename(const std::string& from, const std::string& to) override {
    return inner_->rename(from, to);
  }
  std::expected<void, FileError> remove(const std::string& path) override { return inner_->remove(path); }
  std::expected<void, FileError> make_folders(const std::string& folder) override {
    return inner_->make_folders(folder);
  }
  // Forwarded on its own, so an override of make_folders does not affect private folders.
  std::expected<void, FileError> make_private_folders(const std::string& folder) override {
    return inner_->make_private_folders(folder);
  }
  std::expected<void, FileError> sync_folder(const std::string& folder) override {
    return inner_->sync_folder(folder);
  }
  std::expected<std::vector<FolderEntry>, FileError> list_folder(const std::string& folder) override {
    return inner_->list_folder(folder);
  }
  std::optional<std::string> canonical_path(const std::string& path) override {
    return inner_->canonical_path(path);
  }
  std::optional<std::string> read_link(const std::string& path) override { return inner_->read_link(path); }
  std::optional<FileInfo> file_info(const std::string& path) override { return inner_->file_info(path); }
  std::expected<std::unique_ptr<FileLock>, FileError> lock(const std::string& path,
                                                             const LockRequest& request) override {
    return inner_->lock(path, request);
  }

 protected:
  // Lets a subclass reach the wrapped system directly, past its own overrides.
  FileSystem& inner() { return *inner_; }

 private:
  std::shared_ptr<FileSystem> inner_;
};

// A WritableFile that passes every call on, for wrappers of single steps.
class ForwardingWritableFile : public WritableFile {
 public:
  // Takes sole ownership of a file that must not be null; it is destroyed together with this
  // object.
  explicit ForwardingWritableFile(std::unique_ptr<WritableFile> inner) : inner_(std::move(inner)) {}

  std::expected<void, FileError> append(std::string_view bytes) override { return inner_->append(bytes); }
  std::expected<void, FileError> sync() override { return inner_->sync(); }
  std::expected<void, FileError> sync_data() override { return inner_->sync_data(); }
  std::expected<std::uint64_t, FileError> size() override { return inner_->size(); }
  std::expected<std::string, FileError> read_at(std::uint64_t offset, std::size_t count) override {
    return inner_->read_at(offset, count);
  }
  std::expected<void, FileError> truncate(std::uint64_t length) override { return inner_->truncate(length); }
  // Runs only when the caller asks for it: destroying the wrapper does not call close itself.
  std::expected<void, FileError> close() override { return inner_->close(); }

 private:
  std::unique_ptr<WritableFile> inner_;
};

}  // namespace tallyhaven
