#pragma once
// An HttpAgent that records each request and hands back scripted answers,
// and a sleeper that records instead of waiting.

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/recording_agent.h"
#include "transport/http.h"

namespace tallyhaven::testing {

using SentRequest = SeenRequest;

struct AgentLog {
  std::vector<SentRequest> requests;
  std::deque<SendOutcome> answers;  // the last one repeats when they run out
  std::vector<std::chrono::milliseconds> sleeps;
};

inline SendOutcome answer(long status, std::string body = "",
                          std::vector<HttpHeader> headers = {}) {
  return raw_answer(status, std::move(body), std::move(headers));
}

class FakeAgent : public RecordingAgent {
 public:
  explicit FakeAgent(std::shared_ptr<AgentLog> log)
      : RecordingAgent(requests_of(log, log->requests), [log](const SeenRequest&) {
          if (log->answers.empty()) return answer(200, "{}");
          SendOutcome next = log->answers.front();
          if (log->answers.size() > 1) log->answers.pop_front();
          return next;
        }) {}
};

inline Sleeper recording_sleeper(const std::shared_ptr<AgentLog>& log) {
  return [log](std::chrono::milliseconds ms) { log->sleeps.push_back(ms); };
}

}  // namespace tallyhaven::testing
