#include <algorithm>
#include <chrono>

#include "transport/http.h"
#include "transport/quota_pacer.h"
#include "transport/retry_watch.h"

namespace tallyhaven {
namespace {

using std::chrono::milliseconds;

constexpr int kTries = 3;
constexpr std::uint64_t kLongestRetryAfterSeconds = 300;
constexpr std::uint64_t kHourSeconds = 3600;

AnswerClass class_of(const Retrying& how, const HttpResult& result) {
  if (!result) return AnswerClass::Final;
  return how.classify ? how.classify(*result) : plain_answer_class(*result);
}

bool worth_retrying(const HttpResult& result, AnswerClass reading) {
  if (!result) return result.error().kind != FailureKind::RefusedLocally;
  return reading == AnswerClass::Retry || reading == AnswerClass::RateRefusal;
}

milliseconds wait_before_next(const HttpResult& result, std::uint64_t base_delay_ms, int try_number) {
  if (result && result->retry_after) {
    const std::uint64_t seconds = std::min(*result->retry_after, kLongestRetryAfterSeconds);
    return std::chrono::seconds(seconds);
  }
  return milliseconds(base_delay_ms << try_number);
}

// An answer that no retry within this run can mend: the budget is used
// up, or a 429 asks for more than the longest wait. Tells the phase, when
// there is one.
bool stops_at_once(const Retrying& how, const HttpResult& result, AnswerClass reading) {
  if (!result) return false;
  const HttpAnswer& answer = *result;
  if (reading == AnswerClass::QuotaUsedUp) {
    if (how.phase != nullptr) {
      how.phase->stop_for_used_up_quota(how.service, answer.retry_after.value_or(kHourSeconds), how.health);
    }
    return true;
  }
  if (answer.status == 429 && answer.retry_after && *answer.retry_after > kLongestRetryAfterSeconds) {
    if (how.phase != nullptr) how.phase->stop_for_long_wait(how.service, *answer.retry_after, how.health);
    return true;
  }
  return false;
}

// Before a request to a paced service: the pause until the key's windows
// have room for it, when the phase's waiting budget has room for that.
// False when it has not: the phase stops and the request is not sent, so
// the key is never run below its reserve. No pause outside a phase:
// one-off requests (check, a heartbeat) go at once.
bool pace(const Retrying& how) {
  if (how.pacer == nullptr || how.phase == nullptr) return true;
  const milliseconds pause = how.pacer->pause_before_next();
  if (pause <= milliseconds(0)) return true;
  if (!how.phase->take_wait(pause)) {
    how.phase->stop_for_quota_reserve(how.service, how.pacer->holding_back(), how.health);
    return false;
  }
  (how.pause ? how.pause : how.sleep)(pause);
  return true;
}

// After each try to a paced service: the request counts in the key's
// windows; a used-up hour, or a pause before the next request that the
// waiting budget cannot pay for, stops the phase after this item.
void note_quota(const Retrying& how, const HttpResult& result) {
  if (how.pacer == nullptr) return;
  how.pacer->note_sent();
  if (!result) return;
  how.pacer->note(result->rate_limit);
  if (how.phase == nullptr) return;
  if (how.pacer->hour_used_up()) {
    how.phase->stop_for_used_up_quota(how.service, result->retry_after.value_or(kHourSeconds), how.health);
  } else if (const milliseconds pause = how.pacer->pause_before_next();
             pause > milliseconds(0) && !how.phase->has_room_for(pause)) {
    how.phase->stop_for_quota_reserve(how.service, how.pacer->holding_back(), how.health);
  }
}

HttpResult finished(const Retrying& how, HttpResult result, AnswerClass reading) {
  if (how.phase != nullptr) {
    how.phase->note_request(how.service, result, reading == AnswerClass::RateRefusal, how.health);
  }
  return result;
}

}  // namespace

AnswerClass plain_answer_class(const HttpAnswer& answer) {
  return answer.status == 429 || answer.status >= 500 ? AnswerClass::Retry : AnswerClass::Final;
}

HttpResult send_with_retry(const Retrying& how, const HttpAttempt& attempt) {
  int tries = kTries;
  if (how.health != nullptr) {
    switch (how.health->standing(how.service)) {
      case ServiceStanding::Standing::Up:
        break;
      case ServiceStanding::Standing::Down:
        tries = 1;
        break;
      case ServiceStanding::Standing::Stopped:
        return std::unexpected(network_failure(
            FailureKind::RefusedLocally,
            "not sent: earlier in this run, " + how.health->why(how.service).value_or(std::string(how.service))));
    }
  }
  for (int try_number = 0;; ++try_number) {
    if (!pace(how)) {
      return finished(how, std::unexpected(network_failure(FailureKind::RefusedLocally,
                                                           "not sent: " + how.phase->stop_reason())),
                      AnswerClass::Final);
    }
    const std::int64_t started = how.phase != nullptr ? how.phase->now_ms() : 0;
    HttpResult result = attempt();
    // Time spent on silence is time waited: a service that takes the
    // connection and never answers would otherwise hold a phase for three
    // time limits an item.
    if (how.phase != nullptr && !result && is_no_answer(result.error().kind)) {
      how.phase->spent_without_answer(milliseconds(std::max<std::int64_t>(0, how.phase->now_ms() - started)));
    }
    note_quota(how, result);
    const AnswerClass reading = class_of(how, result);
    // A phase that must stop waits no more: its next item would not come.
    const bool phase_stopping = how.phase != nullptr && how.phase->stopping();
    if (!worth_retrying(result, reading) || try_number >= tries - 1 || stops_at_once(how, result, reading) ||
        phase_stopping) {
      return finished(how, std::move(result), reading);
    }
    const milliseconds wait = wait_before_next(result, how.base_delay_ms, try_number);
    if (how.phase != nullptr && !how.phase->take_wait(wait)) {
      how.phase->stop_for_wait_budget(how.service, how.health);
      return finished(how, std::move(result), reading);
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
