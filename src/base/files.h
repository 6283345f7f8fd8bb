#pragma once
// Whole-file reading and writing. Errors are the operating system's
// description of the failed operation (strerror), without the file name, so
// each caller can put its own context in front.

#include <expected>
#include <string>
#include <string_view>

namespace tallyhaven {

std::expected<std::string, std::string> read_whole_file(const std::string& path);

// Creates or truncates `path` and writes `bytes`.
std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view bytes);

// As write_whole_file, and the bytes reach the disk (fsync) before it
// returns, so that a rename that follows never exposes a half-written file.
std::expected<void, std::string> write_whole_file_durably(const std::string& path,
                                                          std::string_view bytes);

// Appends `bytes` to an existing file; a missing file is an error, not
// created.
std::expected<void, std::string> append_to_existing_file(const std::string& path,
                                                         std::string_view bytes);

// The text of errno value `err`, e.g. "No such file or directory".
std::string os_error_text(int err);

}  // namespace tallyhaven
