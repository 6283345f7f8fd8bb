/*
 * Serves TLS connections one after another on a single background thread. The constructor prepares
 * the certificate and listener before starting serve, which does one handshake and one read per
 * connection, then replies and closes, or keeps the connection if silent. Counters are atomic
 * because tests read them while the thread runs.
 */
#include "support/raw_tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_tls.h"

namespace tallyhaven::testing {

RawTlsServer::RawTlsServer(std::string reply, bool silent) : reply_(std::move(reply)), silent_(silent) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const ServerIdentity& identity = test_pki().trusted;
  SSL_CTX_use_certificate_chain_file(ctx, identity.cert_path.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, identity.key_path.c_str(), SSL_FILETYPE_PEM);
  ctx_ = ctx;
  listener_ = socket(AF_INET, SOCK_STREAM, 0);  // SOCK_CLOEXEC is Linux's
  fcntl(listener_, F_SETFD, FD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, which getsockname then reads back.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  listen(listener_, 16);
  thread_ = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  // The thread appends to held_ and uses ctx_, so both may be released only after it has ended.
  thread_.join();
  for (auto& [ssl, fd] : held_) {
    SSL_free(static_cast<SSL*>(ssl));
    close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void RawTlsServer::serve() {
  while (!stopping_) {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      ++completed_;
      char buffer[4096];
      if (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        received_ = true;
        ++requests_;
        if (silent_) {
          // Held open, never answered: the client's time limit ends it.
          held_.emplace_back(ssl, fd);
          // Skips the release below, since held_ now owns the session and socket until the
          // destructor.
          continue;
        }
        if (!reply_.empty()) SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
      }
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    // Failed handshakes reach this point too, so they count as tried but not as completed.
    ++tried_;
    SSL_free(ssl);
    close(fd);
  }
}

}  // namespace tallyhaven::testing
