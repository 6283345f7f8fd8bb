#pragma once
// A one-thread TLS server on 127.0.0.1 with the test CA's server
// certificate, for answers no HTTP server library would send: it reads
// what a client sends, writes fixed bytes back and closes. It records how
// many handshakes were tried and completed, and whether request bytes came.

#include <atomic>
#include <string>
#include <thread>

namespace tallyhaven::testing {

class RawTlsServer {
 public:
  // `reply` is written after the first bytes of each request arrive.
  explicit RawTlsServer(std::string reply = {});
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int tried() const { return tried_; }
  int completed() const { return completed_; }
  bool received_bytes() const { return received_; }

 private:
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
};

}  // namespace tallyhaven::testing
