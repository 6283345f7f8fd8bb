#include "monitor/ping.h"

#include <algorithm>

#include "base/text.h"
#include "transport/http.h"

namespace tallyhaven {

namespace {

// A monitor's answer is a word or two ("OK"); nothing of it is used.
constexpr std::size_t kPingAnswerLimit = 64 * 1024;
// Room kept for the line that counts what was left out.
constexpr std::size_t kLeftOutLineRoom = 64;

}  // namespace

std::string ping_body(const RunRecord& record, std::string_view command, int exit_status) {
  std::string body = printable_line(command) + ": exit status " + std::to_string(exit_status) + "\n";
  // A summary line is short; first_chars only guards against one that is not.
  const std::string summary =
      record.summary.empty() ? "" : first_chars(printable_line(record.summary), 1000) + "\n";
  const std::size_t room = kMostPingBodyBytes - std::min(kMostPingBodyBytes, body.size() + summary.size() +
                                                                                 kLeftOutLineRoom);
  std::uint64_t left_out = record.err_lines_left_out;
  std::size_t used = 0;
  bool full = false;
  for (const std::string& recorded : record.err_lines) {
    if (!is_error_line(recorded) && !is_warning_line(recorded)) continue;
    const std::string line = printable_line(recorded) + "\n";
    // Once one line does not fit, the later ones are counted, not sent, so
    // that the body keeps the order of the run.
    full = full || used + line.size() > room;
    if (full) {
      ++left_out;
      continue;
    }
    body += line;
    used += line.size();
  }
  if (left_out > 0) body += std::to_string(left_out) + " more line(s) of standard error left out\n";
  return body + summary;
}

std::string url_host(std::string_view url) {
  if (starts_with_ascii_ci(url, "https://")) url.remove_prefix(8);
  url = url.substr(0, url.find_first_of("/?#"));
  // user:password@ never belongs in a message either.
  if (std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return printable_line(url);
}

Pinger::Pinger(const Env& env, std::string ping_url) : env_(env), url_(std::move(ping_url)) {}

Pinger::~Pinger() = default;

void Pinger::start() { send("GET", "/start", {}, "start"); }

void Pinger::finish(int exit_status, std::string_view body) {
  if (exit_status == 0) {
    send("POST", "", body, "success");
  } else {
    send("POST", "/fail", body, "fail");
  }
}

void Pinger::send(const std::string& method, const std::string& suffix, std::string_view body,
                  const std::string& label) {
  if (!agent_) agent_ = env_.agents(Service::Monitor);
  HttpRequest request;
  request.method = method;
  request.url = url_ + suffix;
  if (method == "POST") request.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  request.body = body;
  request.body_limit = kPingAnswerLimit;
  // One try: a monitor that is down must not hold up the run, and a ping
  // sent again could count twice.
  HttpResult answer = perform(*agent_, request);
  std::string problem;
  if (!answer) {
    problem = answer.error().text;
  } else if (answer->status < 200 || answer->status > 299) {
    problem = "HTTP " + std::to_string(answer->status);
  }
  if (!problem.empty()) {
    env_.console->err("warning: ping " + label + " to " + url_host(url_) + ": " + printable_line(problem) + "\n");
  }
}

std::expected<void, std::string> connect_to_ping_url(const Env& env, const std::string& ping_url) {
  std::unique_ptr<HttpAgent> agent = env.agents(Service::Monitor);
  auto connected = agent->connect(ping_url);
  if (!connected) return std::unexpected("network: " + connected.error());
  return {};
}

}  // namespace tallyhaven
