/*
 * Turns a string of bytes into a queue of HTTP outcomes and plays them back in place of a network.
 * read_answers cuts the input at each break and decodes every piece into a response or a failure;
 * ScriptAgent then logs each request and hands out the next outcome in order. The log and the
 * queue live in the shared script, where count can look up requests by method.
 */
#include "answer_script.h"

namespace tallyhaven::fuzzing {
namespace {

// Bits of the head's fourth byte. They can be combined, but kFails overrides the rest.
constexpr unsigned kFails = 1;
constexpr unsigned kRetryAfter = 2;
constexpr unsigned kOverLimit = 4;
constexpr unsigned kRateLimit = 8;

// Picked by a byte modulo the table's size, so reordering changes what existing inputs mean: with
// seven entries, 9 selects index 2, NoAnswerInTime.
constexpr FailureKind kKinds[] = {FailureKind::NoConnection,        FailureKind::Tls,
                                  FailureKind::NoAnswerInTime,      FailureKind::ClosedBeforeHeaders,
                                  FailureKind::CutShort,            FailureKind::OverLimit,
                                  FailureKind::RefusedLocally};

// The rest of `piece` up to its first line feed, which is dropped.
std::string take_line(std::string_view& piece) {
  // Without a line feed the whole piece is the line and nothing remains.
  const std::size_t end = piece.find('\n');
  std::string line(piece.substr(0, end));
  piece = end == std::string_view::npos ? std::string_view() : piece.substr(end + 1);
  return line;
}

// A piece without a complete four-byte head is entirely the body of a 200 response.
SendOutcome answer_of(std::string_view piece) {
  RawResponse response;
  response.status = 200;
  if (piece.size() >= 4 && piece.front() == kHeadMark) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(piece[i]); };
    // The high byte comes first: 1 and 244 give 256 + 244 = 500.
    response.status = static_cast<long>(byte(1) << 8 | byte(2));
    const unsigned flags = byte(3);
    const FailureKind kind = kKinds[byte(2) % std::size(kKinds)];
    piece.remove_prefix(4);
    if (flags & kFails) return std::unexpected(SendFailure{kind, std::string(piece)});
    // Each header consumes one line, in this order, and what is left becomes the body.
    if (flags & kRetryAfter) response.headers.push_back({"Retry-After", take_line(piece)});
    if (flags & kRateLimit) response.headers.push_back({"X-Rate-Limit", take_line(piece)});
    response.body_over_limit = (flags & kOverLimit) != 0;
  }
  response.body = std::string(piece);
  return response;
}

}  // namespace

// Empty input still yields one answer, an empty 200, and so does the space after a trailing break.
std::deque<SendOutcome> read_answers(std::string_view input) {
  std::deque<SendOutcome> answers;
  while (true) {
    const std::size_t end = input.find(kAnswerBreak);
    answers.push_back(answer_of(input.substr(0, end)));
    if (end == std::string_view::npos) return answers;
    input.remove_prefix(end + kAnswerBreak.size());
  }
}

std::size_t AnswerScript::count(std::string_view method) const {
  std::size_t n = 0;
  for (const std::string& request : requests) {
    // Requiring the space stops a method from matching a longer one that it begins.
    if (request.starts_with(method) && request.size() > method.size() && request[method.size()] == ' ') {
      ++n;
    }
  }
  return n;
}

SendOutcome ScriptAgent::send(const HttpRequest& request) {
  script_->requests.push_back(request.method + " " + request.url);
  if (script_->answers.empty()) {
    return std::unexpected(SendFailure{FailureKind::NoConnection, "the script has no more answers"});
  }
  SendOutcome next = std::move(script_->answers.front());
  script_->answers.pop_front();
  // A body exactly at the limit passes whole; a longer one is cut and marked.
  if (next && next->body.size() > request.body_limit) {
    next->body.resize(request.body_limit);
    next->body_over_limit = true;
  }
  return next;
}

}  // namespace tallyhaven::fuzzing
