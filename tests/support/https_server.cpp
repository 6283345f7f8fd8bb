/*
 * Serves scripted answers over TLS on a loopback port and records what arrives. The constructor
 * binds the port and runs the accept loop on its own thread; cpp-httplib then calls the handler on
 * worker threads, where a request is counted, recorded and matched to an answer that is sent,
 * delayed or dropped. Scripts, records and counters are shared between those threads and the test,
 * so the state's mutex guards them. The count across several servers has its own mutex, and the
 * two are not held together.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_tls.h"

namespace tallyhaven::testing {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it is: "100%" stays "100%", while "a%2Fb"
    // becomes "a/b".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value: "a=x%26y&&b" gives a =
// "x&y" and b = "", and the empty piece between is skipped. Order and repeated names are kept.
HeaderPairs parse_query(std::string_view query) {
  HeaderPairs params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    params.emplace_back(percent_decode(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
  }
  return params;
}

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// cpp-httplib cannot drop a connection from a handler, so find the server's
// socket of that connection among the process's descriptors and shut it down.
// /dev/fd lists them on macOS and the BSDs; on Linux it links to /proc/self/fd.
void shut_down_connection(int local_port, int remote_port) {
  DIR* dir = opendir("/dev/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Descriptors that are not sockets fail here; a listening socket has no peer and fails the
    // next call.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // The client's end, if it lives in this process too, has the two ports swapped and does not
    // match. The descriptor is shut down but not closed, because cpp-httplib still owns it.
    if (port_of(local) == local_port && port_of(peer) == remote_port) ::shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

struct Script {
  std::vector<Answer> answers;
  std::size_t next = 0;

  // Hands out the answers in order, then repeats the last: with two answers, successive calls use
  // index 0, 1, 1. The list must not be empty, or size() - 1 would wrap around; script() and
  // script_prefix() refuse an empty one.
  Answer take() {
    const Answer& chosen = answers[std::min(next, answers.size() - 1)];
    if (next < answers.size()) ++next;
    return chosen;
  }
};

}  // namespace

// An absent header and an empty one both give ""; has_header tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (same_ignoring_case(entry.first, name)) return true;
  }
  return false;
}

std::string RecordedRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

Answer answer(int status, std::string body, HeaderPairs headers) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

Answer json_answer(int status, std::string body) {
  return answer(status, std::move(body), {{"Content-Type", "application/json"}});
}

Answer dropped_connection() {
  Answer a;
  a.drop = true;
  return a;
}

struct HttpsServer::State {
  explicit State(const ServerIdentity& identity)
      : server(identity.cert_path.c_str(), identity.key_path.c_str()) {}

  httplib::SSLServer server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Script> exact;
  std::map<std::pair<std::string, std::string>, Script> prefixes;
  Answer fallback = answer(404, "not found");
  std::vector<RecordedRequest> requests;
  std::vector<int> connection_ports;  // the remote port of each connection, in order
  int in_flight = 0;
  int most_in_flight = 0;
  struct Together {
    std::mutex mutex;
    int in_flight = 0;
    int most = 0;
  };
  std::shared_ptr<Together> together = std::make_shared<Together>();

  // The pointer is copied under the state's mutex, which is released before the counter's own is
  // taken, so the two locks cannot block each other in a cycle.
  void count_together(int change) {
    std::shared_ptr<Together> shared;
    {
      std::lock_guard lock(mutex);
      shared = together;
    }
    std::lock_guard lock(shared->mutex);
    shared->in_flight += change;
    shared->most = std::max(shared->most, shared->in_flight);
  }

  // Numbers connections from 1 in the order of their first request, told apart by the client's
  // port: ports 50001, 50002, 50001 give 1, 2, 1. The caller must hold the mutex.
  int connection_of(int remote_port) {
    for (std::size_t i = 0; i < connection_ports.size(); ++i) {
      if (connection_ports[i] == remote_port) return static_cast<int>(i) + 1;
    }
    connection_ports.push_back(remote_port);
    return static_cast<int>(connection_ports.size());
  }

  Answer choose(const std::string& method, const std::string& path) {
    if (auto found = exact.find({method, path}); found != exact.end()) return found->second.take();
    Script* best = nullptr;
    std::size_t best_length = 0;
    for (auto& [key, script] : prefixes) {
      // The longest matching prefix wins: "/v1/reports/7" takes "/v1/reports/" over "/v1/". The
      // null test is what lets an empty prefix, of length 0, be chosen at all.
      if (key.first == method && path.starts_with(key.second) && (best == nullptr || key.second.size() > best_length)) {
        best = &script;
        best_length = key.second.size();
      }
    }
    return best != nullptr ? best->take() : fallback;
  }

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    if (const std::size_t q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    r.params = parse_query(r.query);
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
        continue;  // added by cpp-httplib, not sent by the client
      }
      r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    return r;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    count_together(+1);
    answer_request(req, res);
    count_together(-1);
    std::lock_guard lock(mutex);
    --in_flight;
  }

  void answer_request(const httplib::Request& req, httplib::Response& res) {
    Answer chosen;
    {
      // Recording and choosing under one lock keeps the order of the records the same as the order
      // in which answers are taken.
      std::unique_lock lock(mutex);
      RecordedRequest r = record(req);
      r.connection = connection_of(req.remote_port);
      requests.push_back(std::move(r));
      chosen = choose(req.method, req.path);
      if (chosen.delay_ms > 0) {
        // The wait releases the mutex, so other requests are served meanwhile; the destructor's
        // signal ends it early.
        stop_signal.wait_for(lock, std::chrono::milliseconds(chosen.delay_ms), [this] { return stopping; });
      }
    }
    if (chosen.drop) {
      shut_down_connection(port, req.remote_port);
      // The handler still has to return a response, but the socket is already shut down, so this
      // status does not reach the client.
      res.status = 500;
      return;
    }
    fill(chosen, res);
  }

  static void fill(const Answer& chosen, httplib::Response& res) {
    res.status = chosen.status;
    std::string content_type = "text/plain";
    for (const auto& [name, value] : chosen.headers) {
      if (same_ignoring_case(name, "Content-Type")) {
        content_type = value;
        // The chunked provider call below sets the type itself; setting it here as well would add
        // the header twice.
        if (chosen.chunked) continue;
      }
      res.set_header(name, value);
    }
    if (!chosen.chunked) {
      res.body = chosen.body;
      return;
    }
    // The body is copied into the callback because cpp-httplib calls it after the handler has
    // returned, when the chosen answer is gone.
    res.set_chunked_content_provider(content_type, [body = chosen.body](std::size_t, httplib::DataSink& sink) {
      // Two chunks, so that the client sees the body arrive in pieces.
      const std::size_t half = body.size() / 2;
      // A body of 5 bytes goes out as 2 and 3, one of 1 byte as a single chunk, an empty one as
      // none.
      if (half > 0) sink.write(body.data(), half);
      if (body.size() > half) sink.write(body.data() + half, body.size() - half);
      sink.done();
      return true;
    });
  }
};

HttpsServer::HttpsServer(ServerCert cert) {
  const TestPki& pki = test_pki();
  state_ = std::make_unique<State>(cert == ServerCert::trusted ? pki.trusted : pki.untrusted);
  State& s = *state_;
  if (!s.server.is_valid()) throw std::runtime_error("test HTTPS server: certificate or key not usable");
  // Keep connections open as a real service would, and answer reused
  // connections without Nagle's delay.
  s.server.set_keep_alive_max_count(1000);
  s.server.set_tcp_nodelay(true);
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);
  // Binding before the thread starts makes the port known before any handler needs it, and lets a
  // failure be thrown while there is no running thread to join.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("test HTTPS server: cannot bind a loopback port");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  {
    // Set under the mutex so that a delayed handler cannot miss it between its check and its
    // sleep. Waking those handlers first keeps the join from lasting until their delays run out.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stop_signal.notify_all();
  state_->server.stop();
  state_->thread.join();
}

std::string HttpsServer::url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

int HttpsServer::port() const { return state_->port; }

void HttpsServer::script(const std::string& method, const std::string& path, std::vector<Answer> answers) {
  if (answers.empty()) throw std::invalid_argument("HttpsServer::script needs at least one answer");
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier script for the same method and path, and starts again at the first answer.
  state_->exact[{method, path}] = Script{std::move(answers), 0};
}

void HttpsServer::script_prefix(const std::string& method, const std::string& prefix, std::vector<Answer> answers) {
  if (answers.empty()) throw std::invalid_argument("HttpsServer::script_prefix needs at least one answer");
  std::lock_guard lock(state_->mutex);
  state_->prefixes[{method, prefix}] = Script{std::move(answers), 0};
}

void HttpsServer::set_default(Answer fallback) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(fallback);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> HttpsServer::requests_to(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& r : requests()) {
    if (r.method == method && r.path == path) matching.push_back(std::move(r));
  }
  return matching;
}

int HttpsServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->connection_ports.size());
}

int HttpsServer::most_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_in_flight;
}

// Joins the counter that the other server uses now. Call it before requests arrive: each request
// looks the counter up once to add itself and once to leave, and both must reach the same one.
void HttpsServer::count_together_with(HttpsServer& other) {
  std::shared_ptr<State::Together> shared;
  {
    std::lock_guard lock(other.state_->mutex);
    shared = other.state_->together;
  }
  std::lock_guard lock(state_->mutex);
  state_->together = std::move(shared);
}

int HttpsServer::most_in_flight_together() const {
  std::shared_ptr<State::Together> shared;
  {
    std::lock_guard lock(state_->mutex);
    shared = state_->together;
  }
  std::lock_guard lock(shared->mutex);
  return shared->most;
}

// Connection numbers, peaks and script positions carry on unchanged.
void HttpsServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace tallyhaven::testing
