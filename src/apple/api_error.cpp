#include "apple/client.h"
#include "base/text.h"

namespace tallyhaven {

std::string api_error_text(long status, std::string_view body) {
  std::string head = "HTTP " + std::to_string(status) + " ";
  Json value = parse_json_or_null(body);
  const Json* errors = json_member(value, "errors");
  if (errors != nullptr && errors->is_array() && !errors->empty()) {
    const Json& first = (*errors)[0];
    const std::string* code = json_string_member(first, "code");
    const std::string* detail = json_string_member(first, "detail");
    if (detail == nullptr) detail = json_string_member(first, "title");
    return head + (code ? *code : "") + " " + (detail ? *detail : "");
  }
  return head + first_chars(body, 300);
}

}  // namespace tallyhaven
