/*
 * Keeps at most one mark per service name, where a service without a mark counts as Up, so Up is
 * never stored and marking a service Up leaves an earlier mark in place.
 */
#include "collect/service_health.h"

namespace tallyhaven {

void ServiceHealth::mark(std::string_view service, Standing standing, std::string why) {
  if (standing == Standing::Up) return;
  auto known = marks_.find(service);
  if (known == marks_.end()) {
    marks_.emplace(std::string(service), Mark{standing, std::move(why)});
    return;
  }
  // The first mark and its text stay, with one exception: Stopped replaces Down. A second Down, or
  // a Down after Stopped, changes nothing.
  if (known->second.standing == Standing::Down && standing == Standing::Stopped) {
    known->second = Mark{standing, std::move(why)};
  }
}

ServiceHealth::Standing ServiceHealth::standing(std::string_view service) const {
  auto known = marks_.find(service);
  return known == marks_.end() ? Standing::Up : known->second.standing;
}

std::optional<std::string> ServiceHealth::why(std::string_view service) const {
  auto known = marks_.find(service);
  if (known == marks_.end()) return std::nullopt;
  return known->second.why;
}

std::optional<std::string> skipped_step_text(const ServiceHealth& health, std::string_view what,
                                             std::initializer_list<std::string_view> services) {
  // With several services marked, the first in the caller's order gives the reason.
  for (std::string_view service : services) {
    if (std::optional<std::string> why = health.why(service)) {
      return std::string(what) + " not synced: earlier in this run, " + *why + "; the next run sends them";
    }
  }
  return std::nullopt;
}

}  // namespace tallyhaven
