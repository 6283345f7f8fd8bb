#pragma once
#include <string>

namespace tallyhaven {

// How a run ends: exit statuses 0, 1, 2 and 3.
struct RunOutcome {
  enum class Kind { Success, Failed, Rejected, Unauthorized };
  Kind kind = Kind::Success;
  std::string message;  // Rejected only

  static RunOutcome success() { return {Kind::Success, {}}; }
  static RunOutcome failed() { return {Kind::Failed, {}}; }
  static RunOutcome rejected(std::string m) { return {Kind::Rejected, std::move(m)}; }
  static RunOutcome unauthorized() { return {Kind::Unauthorized, {}}; }
  bool operator==(const RunOutcome&) const = default;
};

}  // namespace tallyhaven
