#include <algorithm>
#include <chrono>

#include "base/json_text.h"
#include "transport/http.h"
#include "collect/phase.h"
#include "transport/quota_pacer.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

constexpr int kTries = 3;
constexpr std::uint64_t kLongestRetryAfterSeconds = 300;
constexpr std::uint64_t kHourSeconds = 3600;

// A 403 from a Google API whose errors give a rate reason: the same as 429.
bool is_google_rate_refusal(const HttpAnswer& answer) {
  if (answer.status != 403) return false;
  const Json body = parse_json_or_null(answer.body);
  const Json* error = json_member(body, "error");
  const Json* errors = error != nullptr ? json_member(*error, "errors") : nullptr;
  if (errors == nullptr || !errors->is_array()) return false;
  for (const Json& item : *errors) {
    const std::string* reason = json_string_member(item, "reason");
    if (reason != nullptr && (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded")) {
      return true;
    }
  }
  return false;
}

bool is_rate_refusal(const Retrying& how, const HttpResult& result) {
  return result && how.rate_limit_403 && is_google_rate_refusal(*result);
}

bool worth_retrying(const Retrying& how, const HttpResult& result) {
  if (!result) return result.error().kind != FailureKind::RefusedLocally;
  return result->status == 429 || result->status >= 500 || is_rate_refusal(how, result);
}

milliseconds wait_before_next(const HttpResult& result, std::uint64_t base_delay_ms, int try_number) {
  if (result && result->retry_after) {
    const std::uint64_t seconds = std::min(*result->retry_after, kLongestRetryAfterSeconds);
    return std::chrono::seconds(seconds);
  }
  return milliseconds(base_delay_ms << try_number);
}

// A 429 that no retry within this run can mend: it asks for more than the
// longest wait, or App Store Connect says the key's hour is used up. Tells
// the phase, when there is one.
bool stops_at_once(const Retrying& how, const HttpResult& result) {
  if (!result || result->status != 429) return false;
  const HttpAnswer& answer = *result;
  if (how.pacer != nullptr && is_rate_limit_exceeded(answer) &&
      (answer.rate_limit.hour_left == 0u || how.pacer->hour_used_up())) {
    if (how.phase != nullptr) how.phase->stop_for_used_up_quota(answer.retry_after.value_or(kHourSeconds));
    return true;
  }
  if (answer.retry_after && *answer.retry_after > kLongestRetryAfterSeconds) {
    if (how.phase != nullptr) how.phase->stop_for_long_wait(how.service, *answer.retry_after);
    return true;
  }
  return false;
}

// Before a request to a paced service: the pause that spreads a budget
// under its reserve, when the phase's waiting budget has room for it. No
// pause outside a phase: one-off requests (check, a heartbeat) go at once.
void pace(const Retrying& how) {
  if (how.pacer == nullptr || how.phase == nullptr) return;
  const milliseconds pause = how.pacer->pause_before_next();
  if (pause > milliseconds(0) && how.phase->take_wait(pause)) (how.pause ? how.pause : how.sleep)(pause);
}

// After an answer from a paced service: a used-up hour, or a gap that the
// waiting budget cannot pay for, stops the phase after this item.
void note_quota(const Retrying& how, const HttpResult& result) {
  if (how.pacer == nullptr || !result) return;
  how.pacer->note(result->rate_limit);
  if (how.phase == nullptr) return;
  if (how.pacer->hour_used_up()) {
    how.phase->stop_for_used_up_quota(result->retry_after.value_or(kHourSeconds));
  } else if (const milliseconds gap = how.pacer->gap(); gap > milliseconds(0) && !how.phase->has_room_for(gap)) {
    how.phase->stop_for_quota_reserve(how.pacer->seen());
  }
}

HttpResult finished(const Retrying& how, HttpResult result) {
  if (how.phase != nullptr) how.phase->note_request(how.service, result, is_rate_refusal(how, result));
  return result;
}

}  // namespace

HttpResult send_with_retry(const Retrying& how, const HttpAttempt& attempt) {
  for (int try_number = 0;; ++try_number) {
    pace(how);
    HttpResult result = attempt();
    note_quota(how, result);
    // A phase that must stop waits no more: its next item would not come.
    const bool phase_stopping = how.phase != nullptr && how.phase->stopping();
    if (!worth_retrying(how, result) || try_number == kTries - 1 || stops_at_once(how, result) ||
        phase_stopping) {
      return finished(how, std::move(result));
    }
    const milliseconds wait = wait_before_next(result, how.base_delay_ms, try_number);
    if (how.phase != nullptr && !how.phase->take_wait(wait)) {
      how.phase->stop_for_wait_budget(how.service);
      return finished(how, std::move(result));
    }
    if (how.on_wait) how.on_wait(wait, result);
    how.sleep(wait);
  }
}

HttpResult send_with_retry(std::uint64_t base_delay_ms, const HttpAttempt& attempt, const Sleeper& sleep) {
  Retrying how;
  how.base_delay_ms = base_delay_ms;
  how.sleep = sleep;
  return send_with_retry(how, attempt);
}

}  // namespace tallyhaven
