#pragma once
// How each service stands over the whole run. A phase that stopped because
// a service gave no answer or was down, or because it asked for a long
// wait or its request budget is spent, says so here; the later steps of the
// same run then leave that service alone instead of meeting the same
// silence or refusal again, each with its own retries.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhaven {

class ServiceHealth {
 public:
  enum class Standing {
    Up,
    // Gave no answer, or was down, for a whole phase: later steps skip it;
    // a request that still goes (the heartbeat) gets one try.
    Down,
    // Asked for a wait longer than a run takes, or its request budget is
    // spent or down to the reserve: nothing more goes to it in this run.
    Stopped,
  };

  // `why` is the reason as the stop line gave it, e.g. "App Store Connect
  // asked to wait 3600 s before the next request". A Stopped service stays
  // stopped; the first reason of a standing is kept.
  void mark(std::string_view service, Standing standing, std::string why);
  Standing standing(std::string_view service) const;
  // The reason of a service that is not up.
  std::optional<std::string> why(std::string_view service) const;
  // Forgets every mark: a new pass of a repeating watch is a new run.
  void clear() { marks_.clear(); }

 private:
  struct Mark {
    Standing standing = Standing::Up;
    std::string why;
  };
  std::map<std::string, Mark, std::less<>> marks_;
};

// The line of a step that leaves its work to the next run because
// `service` is not up: "{what} not synced: earlier in this run, {why}; the
// next run sends them". Nothing while every service named is up.
std::optional<std::string> skipped_step_text(const ServiceHealth& health, std::string_view what,
                                             std::initializer_list<std::string_view> services);

}  // namespace tallyhaven
