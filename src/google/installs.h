#pragma once
// Installs statistics files of the Play report bucket: which names are read,
// and how their UTF-16 text becomes the UTF-8 text that is uploaded.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

struct InstallsName {
  std::string package;  // may contain "_", always contains "."
  std::string period;   // "YYYY-MM"
  bool operator==(const InstallsName&) const = default;
};

// Accepts exactly "installs_{package}_{YYYYMM}_country.csv" (case-sensitive)
// where the package has a "." and only ASCII letters, digits, "." and "_",
// and MM is 01..12. `file_name` is the last path segment of an object name.
std::optional<InstallsName> parse_installs_name(std::string_view file_name);

// UTF-16 with a byte order mark (either order; a last odd byte is dropped)
// becomes UTF-8 without one; a UTF-8 byte order mark is dropped; anything
// else is returned unchanged. Error: "not valid UTF-16" for an unpaired
// surrogate.
std::expected<std::string, std::string> decode_installs_csv(std::string bytes);

}  // namespace tallyhaven
