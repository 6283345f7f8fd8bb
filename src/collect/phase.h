#pragma once
// One phase of a run: a list of items (sales days, the files of a bucket
// listing, the files of a watched folder) worked through one after another.
// Its requests report here how they ended and how long they waited; the
// phase's loop asks after each item whether to go on. A service that is
// down, overloaded or out of quota would only repeat the same failure for
// every item left, with every retry pause in between, so the phase stops
// instead and leaves the rest, unrecorded, to the next run. The service
// whose trouble stopped the phase is marked in its ServiceHealth, so that
// the later steps of the run leave it alone too.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "collect/service_health.h"
#include "transport/http.h"
#include "transport/retry_watch.h"

namespace tallyhaven {

class Phase final : public RetryWatch {
 public:
  // Items in a row whose service was down (no answer, 429 or 5xx after the
  // retries) that stop the phase, or, when some of them were answered,
  // that call for a probe (see end_item).
  static constexpr int kDownItemsLimit = 3;
  // The most a phase waits in total: retry waits, pacing pauses and the
  // time spent on tries that got no answer at all.
  static constexpr std::chrono::milliseconds kWaitBudget = std::chrono::minutes(10);

  // `clock` tells the time the next run can go on; it must outlive the phase.
  explicit Phase(const Clocks& clock) : clock_(&clock) {}

  // From the requests. `health`, where given, is the run-wide record of
  // `service`: it is marked when its trouble stops the phase.
  // The final outcome of one request to `service` (after its retries);
  // `rate_refusal` for a refusal that means "too many requests" in another
  // form than 429.
  void note_request(std::string_view service, const HttpResult& result, bool rate_refusal,
                    ServiceStanding* health = nullptr) override;
  // Whether a wait of `wait` still fits in the budget; when it does, it is
  // counted as waited.
  bool take_wait(std::chrono::milliseconds wait) override;
  bool has_room_for(std::chrono::milliseconds wait) const override { return waited_ + wait <= kWaitBudget; }
  // A try that got no answer took `spent`: time waited like any pause.
  void spent_without_answer(std::chrono::milliseconds spent) override { waited_ += spent; }
  // The phase's monotonic clock, to time the tries.
  std::int64_t now_ms() const override { return clock_->monotonic_ms ? clock_->monotonic_ms() : 0; }
  // The service asked for a wait longer than the phase takes.
  void stop_for_long_wait(std::string_view service, std::uint64_t seconds, ServiceStanding* health = nullptr) override;
  // A retry wait did not fit in the budget.
  void stop_for_wait_budget(std::string_view service, ServiceStanding* health = nullptr) override;
  // The key's hourly budget at `service` is used up; the next run can go
  // on in `seconds`.
  void stop_for_used_up_quota(std::string_view service, std::uint64_t seconds,
                              ServiceStanding* health = nullptr) override;
  // The pause before the next request would overrun the waiting budget:
  // the rest of the key's budget is left to its other users. `holding` is
  // the budget that holds the request back (hour or minute fields only).
  void stop_for_quota_reserve(std::string_view service, const RateLimit& holding,
                              ServiceStanding* health = nullptr) override;
  // True once the phase must stop for one of the reasons above (not for
  // a streak of down items, which the loop sees through end_item).
  // A stop asked by a signal ends the phase after the item in flight too.
  bool stopping() const override { return stop_.reason != Reason::None || stop_signal() != 0; }
  // Whether the next item's fetch may go out while this item uploads: only
  // while no answer to the upload but a 401 or a Retry-After beyond the
  // longest wait can stop the phase before that item (not stopping, a
  // streak of down items short of its limit by more than one, nothing
  // waited yet, so that every retry wait of the upload fits the budget).
  // Otherwise the fetch waits for its turn.
  bool may_overlap() const {
    return !stopping() && down_in_row_ < kDownItemsLimit - 1 && waited_ == std::chrono::milliseconds(0);
  }
  // The item the phase's loop takes after the one at `index` when it goes
  // on in order; none at the end or while the loop has not said. A fetch
  // sent ahead is the one of the item that comes next.
  std::optional<std::size_t> upcoming(std::size_t index) const {
    return upcoming_ ? upcoming_(index) : std::nullopt;
  }
  void set_upcoming(std::function<std::optional<std::size_t>(std::size_t)> upcoming) {
    upcoming_ = std::move(upcoming);
  }
  // True when the last request of the phase got no answer at all.
  bool last_was_no_answer() const { return last_ && last_->silent; }

  // From the phase's loop (run_phase).
  enum class Next {
    GoOn,   // the next item in order
    Probe,  // a streak of down items of which some were answered: try one
            // item from further along before deciding (see below)
    Stop,   // the phase stops after this item
  };
  // The noun of the phase's items ("day", "file") in the reason given to
  // the service's health; "item" until named.
  void name_items(std::string_view noun) { noun_ = std::string(noun); }
  void begin_item() { last_.reset(); }
  // What comes after this item. An item that sent no request neither
  // extends nor breaks a streak of down items. A streak of kDownItemsLimit
  // items that got no answer at all is an outage: Stop. One in which the
  // service answered (5xx, 429) may be items it cannot serve, so the loop
  // probes: the probe answered means the items were bad, and the phase goes
  // on; the probe down too means the service is down: Stop. A probe that
  // sends no request asks for another.
  Next end_item();
  // The line that says why the phase stopped, with `left` items of the
  // noun `item` ("day", "file") that the next run still has to send.
  std::string stop_text(std::string_view item, std::size_t left) const;
  // Why the phase stopped, as the stop line begins: "App Store Connect
  // asked to wait 3600 s before the next request"; empty while it has not.
  std::string stop_reason() const override;

 private:
  enum class Reason { None, DownInARow, LongWait, WaitBudget, QuotaUsedUp, QuotaReserve };
  struct Request {
    std::string service;
    bool silent = false;  // no answer at all
    long status = 0;      // the answer's status; 0 without one
    bool rate_refusal = false;
    ServiceStanding* health = nullptr;
  };
  struct Stop {
    Reason reason = Reason::None;
    std::string service;
    std::uint64_t seconds = 0;  // LongWait, QuotaUsedUp: until the service takes requests again
    RateLimit seen;             // QuotaReserve
  };

  void stop_for(Stop stop, ServiceStanding* health);
  std::string resume_time(std::uint64_t seconds) const;

  const Clocks* clock_;
  std::string noun_ = "item";
  std::optional<Request> last_;
  int down_in_row_ = 0;
  bool all_silent_ = true;    // every down item of the streak got no answer
  long last_down_status_ = 0;  // the status of the streak's last answered item
  bool probing_ = false;       // the streak is full; the next item with a request decides
  std::chrono::milliseconds waited_{0};
  Stop stop_;
  std::function<std::optional<std::size_t>(std::size_t)> upcoming_;
};

// Points the `phase` member of each client at a phase for the life of the
// scope, and back to what it was after.
class PhaseScope {
 public:
  PhaseScope(Phase& phase, std::initializer_list<Phase**> slots) {
    kept_.reserve(slots.size());
    for (Phase** slot : slots) {
      kept_.emplace_back(slot, *slot);
      *slot = &phase;
    }
  }
  ~PhaseScope() {
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) *kept->first = kept->second;
  }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  std::vector<std::pair<Phase**, Phase*>> kept_;
};

// "{left} {item}(s)", or "none" when nothing is left.
std::string items_left_text(std::string_view item, std::size_t left);

}  // namespace tallyhaven
