#pragma once
// A fuzz input read as the answers of the servers, one per request, in the
// order the requests are made.
//
// Answers are separated by kAnswerBreak. An answer that begins with
// kHeadMark is
//   kHeadMark, status (2 bytes, big-endian), flags (1 byte),
//   [Retry-After value up to the first LF], [X-Rate-Limit value up to the
//   next LF], body
// where flag 1 makes the send a transport failure whose detail is the body
// (its kind chosen by the status's low byte), flag 2 adds the Retry-After
// header, flag 4 marks the body as over the request's limit and flag 8 adds
// the X-Rate-Limit header. Any other answer is a 200 whose body is the whole piece,
// so that a plain JSON, gzip or text file from a corpus is one good answer.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/http.h"

namespace tallyhaven::fuzzing {

inline constexpr std::string_view kAnswerBreak = "\n\x1e\x1e\n";
inline constexpr char kHeadMark = '\x1d';

std::deque<SendOutcome> read_answers(std::string_view input);

// What the agents of one run were asked, and the answers left to give. Two
// agents may share one script (the store and the ingest service of a sync).
struct AnswerScript {
  std::deque<SendOutcome> answers;
  std::vector<std::string> requests;  // "{method} {url}"

  explicit AnswerScript(std::string_view input) : answers(read_answers(input)) {}
  // How many requests used `method` ("GET", "POST", "DELETE").
  std::size_t count(std::string_view method) const;
};

// Hands out the script's answers in order; once they are used up, every
// send is a transport failure. A body longer than the request's limit is
// cut there and marked, as the real agent does.
class ScriptAgent : public HttpAgent {
 public:
  explicit ScriptAgent(std::shared_ptr<AnswerScript> script) : script_(std::move(script)) {}
  SendOutcome send(const HttpRequest& request) override;
  // The scripts answer requests only.
  std::expected<void, std::string> connect(const std::string&) override {
    return std::unexpected(std::string("this agent cannot connect without a request"));
  }
  bool send_ahead(const HttpRequest&) override { return false; }

 private:
  std::shared_ptr<AnswerScript> script_;
};

}  // namespace tallyhaven::fuzzing
