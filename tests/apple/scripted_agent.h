#pragma once
// An HttpAgent for unit tests: hands out scripted outcomes in order and keeps
// a copy of every request it was given.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_agent.h"
#include "transport/http.h"

namespace tallyhaven::testing {

inline RawResponse answer(long status, std::string body,
                          std::vector<HttpHeader> headers = {}) {
  return raw_answer(status, std::move(body), std::move(headers));
}

class ScriptedAgent : public RecordingAgent {
 public:
  // Shared with the test after the agent moved into a client.
  struct Log {
    std::vector<SeenRequest> requests;
    std::deque<SendOutcome> script;
    // Used once the script is empty, when set.
    Respond fallback;
  };

  explicit ScriptedAgent(std::shared_ptr<Log> log)
      : RecordingAgent(requests_of(log, log->requests), [log](const SeenRequest& request) {
          if (!log->script.empty()) {
            SendOutcome next = std::move(log->script.front());
            log->script.pop_front();
            return next;
          }
          if (log->fallback) return log->fallback(request);
          return send_failure("script exhausted");
        }) {}
};

}  // namespace tallyhaven::testing
