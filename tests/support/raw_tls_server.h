#pragma once
// A one-thread TLS server on 127.0.0.1 with the test CA's server
// certificate, for answers no HTTP server library would send: it reads
// what a client sends, writes fixed bytes back and closes. It records how
// many handshakes were tried and completed, and whether request bytes came.
// Made silent, it takes every connection and request and never answers:
// a service that hangs; its connections stay open until the server ends.

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallyhaven::testing {

class RawTlsServer {
 public:
  // `reply` is written after the first bytes of each request arrive.
  explicit RawTlsServer(std::string reply = {}) : RawTlsServer(std::move(reply), false) {}
  struct Silent {};
  explicit RawTlsServer(Silent) : RawTlsServer({}, true) {}
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int tried() const { return tried_; }
  int completed() const { return completed_; }
  bool received_bytes() const { return received_; }
  // Requests whose first bytes arrived.
  int requests() const { return requests_; }

 private:
  RawTlsServer(std::string reply, bool silent);
  void serve();

  std::string reply_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tried_{0};
  std::atomic<int> completed_{0};
  std::atomic<bool> received_{false};
  std::atomic<int> requests_{0};
  bool silent_ = false;
  std::vector<std::pair<void*, int>> held_;  // (SSL*, fd) of a silent server; its thread's only
};

}  // namespace tallyhaven::testing
