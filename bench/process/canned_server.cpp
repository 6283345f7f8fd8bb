/*
 * Serves canned answers over HTTPS on a loopback port, with cpp-httplib running on a thread of its
 * own. Each request passes through State::handle(), which notes the client's port, logs the
 * request if there is a log, asks the route for an answer and sends it. Server threads and the
 * benchmark's thread share the port set and the log, each behind its own mutex. The constructor
 * returns only once the server is running, and the destructor stops it before the state is freed.
 */
#include "process/canned_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_tls.h"

namespace tallyhaven::bench {

Canned canned(int status, std::string body, std::string content_type) {
  Canned c;
  c.status = status;
  c.content_type = std::move(content_type);
  c.body = std::make_shared<const std::string>(std::move(body));
  return c;
}

void RequestLog::set_recording(bool on) {
  std::lock_guard lock(mutex_);
  recording_ = on;
}

// Requests that arrive while recording is off are dropped, so a server can keep its log for every
// run.
void RequestLog::add(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  if (recording_) requests_.push_back(std::move(request));
}

// Hands over the requests and leaves the log empty; recording stays as it was.
std::vector<LoggedRequest> RequestLog::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(requests_, {});
}

struct CannedServer::State {
  State(const testing::ServerIdentity& identity, Route r, RequestLog* l)
      : server(identity.cert_path.c_str(), identity.key_path.c_str()), route(std::move(r)), log(l) {}

  httplib::SSLServer server;
  Route route;
  RequestLog* log;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::set<int> remote_ports;

  void handle(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      // Requests on one kept-alive connection come from the same port and count once: three from
      // port 50000 and one from 50001 make 2.
      remote_ports.insert(req.remote_port);
    }
    if (log != nullptr) {
      LoggedRequest logged{"https://127.0.0.1:" + std::to_string(port), req.method, req.target, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these four itself; the client never sent them.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        logged.headers.emplace_back(name, value);
      }
      log->add(std::move(logged));
    }
    // Called without a lock from several server threads, so a route must guard any data that
    // changes.
    const Canned answer = route(req);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.body || answer.body->empty()) return;
    if (answer.body->size() <= 64 * 1024) {
      res.set_content(*answer.body, answer.content_type.c_str());
      return;
    }
    // Large bodies are sent from the shared buffer instead of a copy.
    res.set_content_provider(answer.body->size(), answer.content_type.c_str(),
                             [body = answer.body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Sends at most 1 MiB a call, and is called again with a later
                               // offset until all is sent. The captured pointer keeps the body
                               // alive meanwhile.
                               sink.write(body->data() + offset, std::min<std::size_t>(length, 1 << 20));
                               return true;
                             });
  }
};

CannedServer::CannedServer(Route route, RequestLog* log) {
  state_ = std::make_unique<State>(testing::test_pki().trusted, std::move(route), log);
  State& s = *state_;
  if (!s.server.is_valid()) throw std::runtime_error("bench server: certificate or key not usable");
  // Keeps the server from closing a connection in mid-run, which would raise the connection count.
  s.server.set_keep_alive_max_count(100000);
  s.server.set_tcp_nodelay(true);
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Delete(".*", handler);
  // Bound before the thread starts, so `port` is set before any request reads it.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("bench server: cannot bind a loopback port");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CannedServer::~CannedServer() {
  state_->server.stop();
  // The thread uses the state, so it must end first.
  state_->thread.join();
}

std::string CannedServer::url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

int CannedServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->remote_ports.size());
}

void CannedServer::reset_connections() {
  std::lock_guard lock(state_->mutex);
  state_->remote_ports.clear();
}

}  // namespace tallyhaven::bench
