#pragma once
// What the retries of a request report to, and ask of, the collection
// policy around them, without knowing it: the step the request belongs to
// (a phase, collect/phase.h) with its waiting budget and its stop rules,
// and the standing of each service over the run (collect/service_health.h).
// The transport decides none of it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/http.h"

namespace tallyhaven {

// How each service stands over the run.
class ServiceStanding {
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
  virtual ~ServiceStanding() = default;
  // `why` is the reason as the stop line gave it. A Stopped service stays
  // stopped; the first reason of a standing is kept.
  virtual void mark(std::string_view service, Standing standing, std::string why) = 0;
  virtual Standing standing(std::string_view service) const = 0;
  // The reason of a service that is not up.
  virtual std::optional<std::string> why(std::string_view service) const = 0;
};

// The step a request belongs to, as its retries see it.
class RetryWatch {
 public:
  virtual ~RetryWatch() = default;
  // The step's monotonic clock, to time the tries.
  virtual std::int64_t now_ms() const = 0;
  // Whether a wait still fits in the step's waiting budget; when it does,
  // it is counted as waited.
  virtual bool take_wait(std::chrono::milliseconds wait) = 0;
  virtual bool has_room_for(std::chrono::milliseconds wait) const = 0;
  // A try that got no answer at all took `spent`: time waited like any pause.
  virtual void spent_without_answer(std::chrono::milliseconds spent) = 0;
  // The final outcome of one request to `service` (after its retries);
  // `rate_refusal` for a refusal that means "too many requests" in another
  // form than 429.
  virtual void note_request(std::string_view service, const HttpResult& result, bool rate_refusal,
                            ServiceStanding* standing) = 0;
  // The stops, each with the service's standing to mark.
  virtual void stop_for_long_wait(std::string_view service, std::uint64_t seconds, ServiceStanding* standing) = 0;
  virtual void stop_for_wait_budget(std::string_view service, ServiceStanding* standing) = 0;
  virtual void stop_for_used_up_quota(std::string_view service, std::uint64_t seconds,
                                      ServiceStanding* standing) = 0;
  // `holding` is the budget that holds the next request back (hour or
  // minute fields only).
  virtual void stop_for_quota_reserve(std::string_view service, const RateLimit& holding,
                                      ServiceStanding* standing) = 0;
  virtual bool stopping() const = 0;
  // Why the step stopped, as its stop line begins; empty while it has not.
  virtual std::string stop_reason() const = 0;
};

}  // namespace tallyhaven
