#pragma once
// Telling a dead service from a bad item: a service that gives no HTTP
// answer at all to several items in a row is down (or the network is), and
// trying the rest of a long list would only repeat the same failure with
// every retry pause in between.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyhaven {

// True for the text of a transport failure that got no answer (resolution,
// connection, TLS, time limit), bare ("network: …") or behind the
// "{METHOD} {path}: " that the clients put in front. An answer that was too
// long is an answer, so it does not count.
bool is_no_answer(std::string_view error);

// Counts the items of one phase that got no answer, in a row.
class NoAnswerStreak {
 public:
  static constexpr int kLimit = 3;
  // Notes one item; true when it makes the limit, so the phase should stop.
  bool note(bool no_answer) {
    in_row_ = no_answer ? in_row_ + 1 : 0;
    return in_row_ >= kLimit;
  }

 private:
  int in_row_ = 0;
};

// "{service} gave no answer for 3 {item}s in a row; stopped with {left}
// {item}(s) left for the next run", `item` being a noun such as "day".
std::string no_answer_stop_text(std::string_view service, std::string_view item, std::size_t left);

}  // namespace tallyhaven
