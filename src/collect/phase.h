#pragma once
// One phase of a run: a list of items (sales days, the files of a bucket
// listing, the files of a watched folder) worked through one after another.
// Its requests report here how they ended and how long they waited; the
// phase's loop asks after each item whether to go on. A service that is
// down, overloaded or out of quota would only repeat the same failure for
// every item left, with every retry pause in between, so the phase stops
// instead and leaves the rest, unrecorded, to the next run.

#include <array>
#include <chrono>
#include <initializer_list>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "transport/http.h"

namespace tallyhaven {

class Phase {
 public:
  // Items in a row whose service was down (no answer, 429 or 5xx after the
  // retries) that stop the phase.
  static constexpr int kDownItemsLimit = 3;
  // The most a phase waits in total, retry waits and pacing pauses alike.
  static constexpr std::chrono::milliseconds kWaitBudget = std::chrono::minutes(10);

  // `clock` tells the time the next run can go on; it must outlive the phase.
  explicit Phase(const Clocks& clock) : clock_(&clock) {}

  // From the requests.
  // The final outcome of one request to `service` (after its retries);
  // `rate_refusal` for a refusal that means "too many requests" in another
  // form than 429.
  void note_request(std::string_view service, const HttpResult& result, bool rate_refusal);
  // Whether a wait of `wait` still fits in the budget; when it does, it is
  // counted as waited.
  bool take_wait(std::chrono::milliseconds wait);
  bool has_room_for(std::chrono::milliseconds wait) const { return waited_ + wait <= kWaitBudget; }
  // The service asked for a wait longer than the phase takes.
  void stop_for_long_wait(std::string_view service, std::uint64_t seconds);
  // A retry wait did not fit in the budget.
  void stop_for_wait_budget(std::string_view service);
  // App Store Connect's hourly budget for the key is used up; the next run
  // can go on in `seconds`.
  void stop_for_used_up_quota(std::uint64_t seconds);
  // Pacing what is left of the key's hourly budget would overrun the
  // waiting budget: the rest is left to the key's other users.
  void stop_for_quota_reserve(const RateLimit& seen);
  // True once the phase must stop for one of the reasons above (not for
  // a streak of down items, which the loop sees through end_item).
  bool stopping() const { return stop_.reason != Reason::None; }
  // Whether the next item's fetch may go out while this item uploads: only
  // while no answer to the upload but a 401 or a Retry-After beyond the
  // longest wait can stop the phase before that item (not stopping, a
  // streak of down items short of its limit by more than one, nothing
  // waited yet, so that every retry wait of the upload fits the budget).
  // Otherwise the fetch waits for its turn.
  bool may_overlap() const {
    return !stopping() && down_in_row_ < kDownItemsLimit - 1 && waited_ == std::chrono::milliseconds(0);
  }
  // True when the last request of the phase got no answer at all.
  bool last_was_no_answer() const { return last_ && last_->silent; }

  // From the phase's loop.
  void begin_item() { last_.reset(); }
  // True when the phase must stop after this item. An item that sent no
  // request neither extends nor breaks a streak of down items.
  bool end_item();
  // The line that says why the phase stopped, with `left` items of the
  // noun `item` ("day", "file") that the next run still has to send.
  std::string stop_text(std::string_view item, std::size_t left) const;

 private:
  enum class Reason { None, DownInARow, LongWait, WaitBudget, QuotaUsedUp, QuotaReserve };
  struct Request {
    std::string service;
    bool silent = false;  // no answer at all
    long status = 0;      // the answer's status; 0 without one
    bool rate_refusal = false;
  };
  struct Stop {
    Reason reason = Reason::None;
    std::string service;
    std::uint64_t seconds = 0;  // LongWait, QuotaUsedUp: until the service takes requests again
    RateLimit seen;             // QuotaReserve
  };

  std::string resume_time(std::uint64_t seconds) const;

  const Clocks* clock_;
  std::optional<Request> last_;
  int down_in_row_ = 0;
  bool all_silent_ = true;    // every down item of the streak got no answer
  long last_down_status_ = 0;  // the status of the streak's last answered item
  std::chrono::milliseconds waited_{0};
  Stop stop_;
};

// Points the `phase` member of each client at a phase for the life of the
// scope, and back to what it was after.
class PhaseScope {
 public:
  PhaseScope(Phase& phase, std::initializer_list<Phase**> slots) {
    for (Phase** slot : slots) {
      kept_[count_] = {slot, *slot};
      *slot = &phase;
      ++count_;
    }
  }
  ~PhaseScope() {
    for (std::size_t i = count_; i > 0; --i) *kept_[i - 1].first = kept_[i - 1].second;
  }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  std::array<std::pair<Phase**, Phase*>, 4> kept_{};
  std::size_t count_ = 0;
};

// "{left} {item}(s)", or "none" when nothing is left.
std::string items_left_text(std::string_view item, std::size_t left);

}  // namespace tallyhaven
