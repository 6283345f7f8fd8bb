#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The longest wait an answer can ask for: a year. Longer ones mean the same
// to this program, and clamping here keeps every later sum with a clock in
// range.
constexpr std::uint64_t kLongestAskedWaitSeconds = 365ull * 24 * 3600;

// A whole number of seconds (at most kLongestAskedWaitSeconds), or nothing
// when the value is any other form (an HTTP date, a fraction, a sign other
// than "+", control bytes, ...).
std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space_or_tab(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // Only digits are left: a number too large for 64 bits is a long wait too.
  if (error == std::errc::result_out_of_range) return kLongestAskedWaitSeconds;
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return std::min(seconds, kLongestAskedWaitSeconds);
}

const HttpHeader* first_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (equals_ascii_ci(header.name, name)) return &header;
  }
  return nullptr;
}

std::optional<std::uint64_t> first_retry_after(const std::vector<HttpHeader>& headers) {
  const HttpHeader* header = first_header(headers, "Retry-After");
  return header != nullptr ? parse_retry_after(header->value) : std::nullopt;
}

RateLimit first_rate_limit(const std::vector<HttpHeader>& headers) {
  const HttpHeader* header = first_header(headers, "X-Rate-Limit");
  return header != nullptr ? parse_rate_limit(header->value) : RateLimit{};
}

}  // namespace

HttpResult finish_response(SendOutcome outcome, std::size_t limit) {
  if (!outcome) return std::unexpected(network_failure(outcome.error().kind, outcome.error().detail));
  RawResponse& raw = *outcome;
  if (raw.body_over_limit || raw.body.size() > limit) {
    return std::unexpected(network_failure(FailureKind::OverLimit,
                                           "answer body is over " + std::to_string(limit) + " bytes"));
  }
  HttpAnswer answer;
  answer.status = raw.status;
  answer.retry_after = first_retry_after(raw.headers);
  answer.rate_limit = first_rate_limit(raw.headers);
  answer.body = std::move(raw.body);
  return answer;
}

HttpResult perform(HttpAgent& agent, const HttpRequest& request) {
  return finish_response(agent.send(request), request.body_limit);
}

}  // namespace tallyhaven
