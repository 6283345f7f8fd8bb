/*
 * Decides after each item whether a phase goes on, probes or stops, and words the reason for
 * people. note_request keeps only the latest request and end_item judges the item by it, so an
 * item's deciding request must be noted last. Whatever the cause, a stop is recorded once, by
 * stop_for, and later causes are ignored; the service's standing, when given, is marked with the
 * same reason. stop_reason and stop_text then put the recorded stop and the row's outcome into
 * words.
 */
#include "collect/phase.h"

#include "base/clock.h"
#include "base/text.h"

namespace tallyhaven {

namespace {

constexpr std::uint64_t kHourSeconds = 3600;
constexpr std::uint64_t kMinuteSeconds = 60;

// A rate refusal counts as down under whatever status it came; otherwise 429 and 503 do and 404
// does not.
bool is_down(long status, bool rate_refusal) { return status == 429 || status >= 500 || rate_refusal; }

}  // namespace

void Phase::note_request(std::string_view service, const HttpResult& result, bool rate_refusal,
                         ServiceStanding* health) {
  Request request;
  request.service = std::string(service);
  request.health = health;
  if (result) {
    request.status = result->status;
    request.rate_refusal = rate_refusal;
  } else {
    request.silent = is_no_answer(result.error().kind);
  }
  last_ = std::move(request);
}

bool Phase::take_wait(std::chrono::milliseconds wait) {
  // A wait that does not fit is refused whole and uses up nothing. This method only books the
  // time; it does not sleep.
  if (!has_room_for(wait)) return false;
  waited_ += wait;
  return true;
}

void Phase::stop_for(Stop stop, ServiceStanding* health) {
  if (stopping()) return;
  // Must be set before the standing is marked, as stop_reason() reads it.
  stop_ = std::move(stop);
  if (health == nullptr) return;
  // An outage may end within the hour; a stop for quota or a long wait is
  // what the service itself asked for.
  const bool down = stop_.reason == Reason::DownInARow || stop_.reason == Reason::WaitBudget;
  health->mark(stop_.service, down ? ServiceStanding::Standing::Down : ServiceStanding::Standing::Stopped,
               stop_reason());
}

void Phase::stop_for_long_wait(std::string_view service, std::uint64_t seconds, ServiceStanding* health) {
  stop_for(Stop{Reason::LongWait, std::string(service), seconds, {}}, health);
}

void Phase::stop_for_wait_budget(std::string_view service, ServiceStanding* health) {
  stop_for(Stop{Reason::WaitBudget, std::string(service), 0, {}}, health);
}

void Phase::stop_for_used_up_quota(std::string_view service, std::uint64_t seconds, ServiceStanding* health) {
  stop_for(Stop{Reason::QuotaUsedUp, std::string(service), seconds, {}}, health);
}

void Phase::stop_for_quota_reserve(std::string_view service, const RateLimit& holding, ServiceStanding* health) {
  if (stopping()) return;
  // The hour, when it is the budget that holds the next request back; else the minute.
  const bool hourly = holding.hour_limit && holding.hour_left;
  // Just one pair is copied, because stop_reason() takes the budget for hourly when the hour's two
  // values are present.
  RateLimit low;
  if (hourly) {
    low.hour_limit = holding.hour_limit;
    low.hour_left = holding.hour_left;
  } else {
    low.minute_limit = holding.minute_limit;
    low.minute_left = holding.minute_left;
  }
  stop_for(Stop{Reason::QuotaReserve, std::string(service), hourly ? kHourSeconds : kMinuteSeconds, low}, health);
}

// Below kDownItemsLimit down items in a row the phase goes on. At the limit, a wholly silent row
// stops it at once, while a row with at least one HTTP answer gets one probe first; if that item
// is down too, the phase stops.
Phase::Next Phase::end_item() {
  if (stopping()) return Next::Stop;
  // Nothing was requested, so the row is left as it is and a probe still due stays due.
  if (!last_) return probing_ ? Next::Probe : Next::GoOn;
  const Request& request = *last_;
  if (!request.silent && !is_down(request.status, request.rate_refusal)) {
    down_in_row_ = 0;
    // Back to true, since the later items of a row can only turn it false.
    all_silent_ = true;
    last_down_status_ = 0;
    probing_ = false;
    return Next::GoOn;
  }
  ++down_in_row_;
  all_silent_ = all_silent_ && request.silent;
  // A silent item keeps the earlier status: 503 followed by silence is still reported as HTTP 503.
  if (!request.silent) last_down_status_ = request.status;
  if (down_in_row_ < kDownItemsLimit) return Next::GoOn;
  if (!all_silent_ && !probing_) {
    probing_ = true;
    return Next::Probe;
  }
  stop_for(Stop{Reason::DownInARow, request.service, 0, {}}, request.health);
  return Next::Stop;
}

std::string Phase::resume_time(std::uint64_t seconds) const {
  // With 60 seconds, 14:10:30 becomes 14:11:30 and shows as "14:11".
  const std::int64_t at = clock_->unix_seconds() + static_cast<std::int64_t>(seconds);
  return local_time_text(at).substr(11, 5);  // "HH:MM" of "YYYY-MM-DD HH:MM:SS"
}

std::string Phase::stop_reason() const {
  switch (stop_.reason) {
    case Reason::DownInARow: {
      const std::string in_row = std::to_string(kDownItemsLimit) + " " + noun_ + "s in a row";
      if (all_silent_) return stop_.service + " gave no answer for " + in_row;
      return stop_.service + " answered HTTP " + std::to_string(last_down_status_) + " for " + in_row;
    }
    case Reason::LongWait:
      return stop_.service + " asked to wait " + std::to_string(stop_.seconds) + " s before the next request";
    case Reason::WaitBudget:
      return "waiting for " + stop_.service + " would take a phase over 10 minutes in total";
    case Reason::QuotaUsedUp:
      return stop_.service + "'s hourly request limit for this key is used up";
    case Reason::QuotaReserve: {
      const bool hourly = stop_.seen.hour_left && stop_.seen.hour_limit;
      const std::string budget = hourly ? "hourly" : "per-minute";
      const std::uint64_t left = hourly ? *stop_.seen.hour_left : stop_.seen.minute_left.value_or(0);
      const std::uint64_t limit = hourly ? *stop_.seen.hour_limit : stop_.seen.minute_limit.value_or(0);
      return stop_.service + "'s " + budget + " request limit for this key is down to the reserve kept for " +
             "its other users (" + grouped_number(left) + " of " + grouped_number(limit) + " left)";
    }
    case Reason::None:
      break;
  }
  return {};
}

std::string Phase::stop_text(std::string_view item, std::size_t left) const {
  const std::string noun(item);
  const std::string in_row = std::to_string(kDownItemsLimit) + " " + noun + "s in a row";
  const std::string rest = "stopped with " + items_left_text(item, left);
  // A silent or failing service and a spent wait budget are worded anew around `item`; the other
  // three causes reuse stop_reason() and can name a time, as their stops carry seconds.
  switch (stop_.reason) {
    case Reason::DownInARow:
      if (all_silent_) return stop_.service + " gave no answer for " + in_row + "; " + rest + " left for the next run";
      return stop_.service + " answered HTTP " + std::to_string(last_down_status_) + " for " + in_row + "; " +
             rest + " left for the next run";
    case Reason::LongWait:
    case Reason::QuotaUsedUp:
    case Reason::QuotaReserve:
      return stop_reason() + "; " + rest + " left; the next run goes on (about " + resume_time(stop_.seconds) + ")";
    case Reason::WaitBudget:
      return "waiting for " + stop_.service + " would take this phase over 10 minutes in total; " + rest +
             " left for the next run";
    case Reason::None:
      break;
  }
  return rest + " left for the next run";
}

std::string items_left_text(std::string_view item, std::size_t left) {
  // Reads on in stop_text as "stopped with none left".
  if (left == 0) return "none";
  return std::to_string(left) + " " + std::string(item) + "(s)";
}

}  // namespace tallyhaven
