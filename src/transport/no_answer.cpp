/*
 * Judges a failure by its text alone: the prefix that network_failure writes is the signal, and
 * the start of finish_response's size message is the exception. Rewording either one there changes
 * the verdict here.
 */
#include "transport/no_answer.h"

namespace tallyhaven {

namespace {

constexpr std::string_view kNetwork = "network: ";
constexpr std::string_view kOverLimit = "network: answer body is over ";

bool is_method(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

bool is_no_answer(std::string_view error) {
  if (!error.starts_with(kNetwork)) {
    // "GET /v1/salesReports: network: …"
    std::size_t blank = error.find(' ');
    std::size_t colon = error.find(": ");
    // The first blank must precede the first ": ". "GET /v1/x: network: y" has them at 3 and 9, so
    // 11 characters go; "Error: network: y" has 6 and 5 and is refused.
    if (blank == std::string_view::npos || colon == std::string_view::npos || colon < blank ||
        !is_method(error.substr(0, blank))) {
      return false;
    }
    error.remove_prefix(colon + 2);
  }
  return error.starts_with(kNetwork) && !error.starts_with(kOverLimit);
}

std::string no_answer_stop_text(std::string_view service, std::string_view item, std::size_t left) {
  const std::string noun(item);
  return std::string(service) + " gave no answer for " + std::to_string(NoAnswerStreak::kLimit) + " " +
         noun + "s in a row; stopped with " + std::to_string(left) + " " + noun +
         "(s) left for the next run";
}

}  // namespace tallyhaven
