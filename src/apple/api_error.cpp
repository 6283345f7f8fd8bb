/*
 * Turns failed App Store Connect answers into one text for messages and into a class for the
 * caller to act on. Both paths look for an `errors` array in the body; without one, the text falls
 * back to the body's first 300 characters and the class to plain_answer_class.
 */
#include "apple/client.h"
#include "base/text.h"

namespace tallyhaven {

std::string api_error_text(long status, std::string_view body) {
  std::string head = "HTTP " + std::to_string(status) + " ";
  Json value = parse_json_or_null(body);
  const Json* errors = json_member(value, "errors");
  if (errors != nullptr && errors->is_array() && !errors->empty()) {
    // Only the first error is shown. With a code but neither detail nor title, a 403 reads "HTTP
    // 403 FORBIDDEN ", trailing space included.
    const Json& first = (*errors)[0];
    const std::string* code = json_string_member(first, "code");
    const std::string* detail = json_string_member(first, "detail");
    if (detail == nullptr) detail = json_string_member(first, "title");
    return head + (code ? *code : "") + " " + (detail ? *detail : "");
  }
  return head + first_chars(body, 300);
}

bool is_rate_limit_exceeded(const HttpAnswer& answer) {
  if (answer.status != 429) return false;
  const Json body = parse_json_or_null(answer.body);
  const Json* errors = json_member(body, "errors");
  if (errors == nullptr || !errors->is_array()) return false;
  for (const Json& error : *errors) {
    const std::string* code = json_string_member(error, "code");
    if (code != nullptr && *code == "RATE_LIMIT_EXCEEDED") return true;
  }
  return false;
}

AnswerClass classify_apple_answer(const HttpAnswer& answer, const QuotaPacer& quota) {
  if (is_rate_limit_exceeded(answer) && (answer.rate_limit.hour_left == 0u || quota.hour_used_up())) {
    return AnswerClass::QuotaUsedUp;
  }
  return plain_answer_class(answer);
}

}  // namespace tallyhaven
