// The shipped program reads none of the end-to-end build's variables: given
// all of them, it still trusts only the built-in roots, so a local server
// with the test certificate is refused before anything is sent to it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/e2e_env.h"
#include "support/test_tls.h"

namespace tallyhaven {
namespace {

using testing::E2eEnv;

// A one-thread TLS server with the test CA's server certificate that only
// records what happened: how many handshakes were tried, how many
// completed, and whether any request bytes arrived after one.
class RecordingTlsServer {
 public:
  RecordingTlsServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    const auto& identity = testing::test_pki().trusted;
    SSL_CTX_use_certificate_chain_file(ctx_, identity.cert_path.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, identity.key_path.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingTlsServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int tried() const { return tried_; }
  int completed() const { return completed_; }
  bool received_bytes() const { return received_; }

 private:
  void serve() {
    while (!stopping_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        ++completed_;
        char buffer[256];
        if (SSL_read(ssl, buffer, sizeof buffer) > 0) received_ = true;
      }
      ERR_clear_error();
      ++tried_;
      SSL_free(ssl);
      close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tried_{0};
  std::atomic<int> completed_{0};
  std::atomic<bool> received_{false};
};

class TestVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.write_config("server = \"" + server_.url() + "\"\ntoken = \"test-token\"\n");
    env_.write_work_file("sales.csv", "day,units\n2024-01-02,3\n");
    env_.set_env("TALLYHAVEN_TEST_PLAY_BASE", server_.url());
  }
  testing::RunResult push_with(const char* binary) {
    testing::RunOptions options;
    options.args = {"push", "sales.csv", "--kind", "tallyhaven_csv", "--period", "2024-01-02"};
    options.env = env_.env();
    options.cwd = env_.work().string();
    // The first try tells all: later tries meet the same certificate.
    options.kill_when = [this] { return server_.tried() >= 1; };
    return testing::run_binary(binary, options);
  }

  RecordingTlsServer server_;
  E2eEnv env_;
};

TEST_F(TestVariables, TheEndToEndBuildTrustsTheTestCertificate) {
  ASSERT_TRUE(env_.env().contains("TALLYHAVEN_TEST_EXTRA_CA"));
  ASSERT_TRUE(env_.env().contains("TALLYHAVEN_TEST_SKIP_RETRY_WAITS"));
  push_with(TALLYHAVEN_E2E_BINARY);
  EXPECT_EQ(server_.completed(), 1);
  EXPECT_TRUE(server_.received_bytes());
}

TEST_F(TestVariables, TheShippedProgramRefusesTheTestCertificateAndSendsNothing) {
  push_with(TALLYHAVEN_BINARY);
  EXPECT_GE(server_.tried(), 1);
  EXPECT_EQ(server_.completed(), 0);
  EXPECT_FALSE(server_.received_bytes());
}

}  // namespace
}  // namespace tallyhaven
