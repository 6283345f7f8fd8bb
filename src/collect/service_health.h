#pragma once
// How each service stands over the whole run. A phase that stopped because
// a service gave no answer or was down, or because it asked for a long
// wait or its request budget is spent, says so here; the later steps of the
// same run then leave that service alone instead of meeting the same
// silence or refusal again, each with its own retries. (The standings are
// those of ServiceStanding, through which the retries see it.)

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "transport/retry_watch.h"

namespace tallyhaven {

class ServiceHealth final : public ServiceStanding {
 public:
  void mark(std::string_view service, Standing standing, std::string why) override;
  Standing standing(std::string_view service) const override;
  std::optional<std::string> why(std::string_view service) const override;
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
