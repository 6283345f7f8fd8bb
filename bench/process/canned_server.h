#pragma once
// A local HTTPS server that answers from a fixed table, as fast as
// cpp-httplib allows, so that the clients are what a run measures. Optionally
// logs every request into a log shared between servers, which keeps the order
// in which one client spoke to several of them.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace tallyhaven::bench {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct Canned {
  int status = 200;
  std::string content_type = "application/json";
  std::shared_ptr<const std::string> body;  // null: empty
  HeaderPairs headers;
};

Canned canned(int status, std::string body, std::string content_type = "application/json");

using Route = std::function<Canned(const httplib::Request&)>;

struct LoggedRequest {
  std::string origin;  // "https://127.0.0.1:{port}" of the server that got it
  std::string method;
  std::string target;  // path and query exactly as sent
  HeaderPairs headers;
  std::string body;
};

class RequestLog {
 public:
  void set_recording(bool on);
  void add(LoggedRequest request);
  std::vector<LoggedRequest> take();

 private:
  std::mutex mutex_;
  bool recording_ = false;
  std::vector<LoggedRequest> requests_;
};

class CannedServer {
 public:
  // Serves with the trusted test certificate; `log` (may be null) must
  // outlive the server.
  explicit CannedServer(Route route, RequestLog* log = nullptr);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string url() const;
  // Connections that carried a request since the last reset.
  int connections() const;
  void reset_connections();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tallyhaven::bench
