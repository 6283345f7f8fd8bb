// The libcurl agent. One easy handle lives as long as the agent so that
// sequential requests to one host reuse one TLS connection, and only the
// built-in roots (plus the extra certificates its maker names) are trusted.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>
#include <utility>

#include "base/text.h"
#include "base/version.h"
#include "transport/http.h"
#include "transport/trusted_certificates.h"

namespace tallyhaven {
namespace {

const std::string& user_agent() {
  static const std::string text = std::string("tallyhaven-collect/") + program_version();
  return text;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_https(std::string_view url) { return starts_with_ascii_ci(url, "https://"); }

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What the callbacks of one transfer fill in.
struct Transfer {
  CURL* handle = nullptr;
  RawResponse response;
  std::size_t body_limit = 0;
  // Set by the empty line that ends the final header block. A connection
  // that closes before it gave no answer, whatever its status line said.
  bool header_block_ended = false;
  bool sized = false;  // the body's room was reserved from Content-Length
};

// A body that grows by doubling holds the old block and its copy at once
// (twice a 128 MiB download); the announced length sizes it once instead.
// A length over the limit reserves nothing: that body is refused anyway.
void reserve_announced_length(Transfer& transfer) {
  transfer.sized = true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return;
  if (length > 0 && static_cast<std::uint64_t>(length) <= transfer.body_limit) {
    transfer.response.body.reserve(static_cast<std::size_t>(length));
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer.sized) reserve_announced_length(transfer);
  if (bytes > transfer.body_limit - transfer.response.body.size()) {
    transfer.response.body_over_limit = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  transfer.response.body.append(data, bytes);
  return bytes;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto& headers = transfer.response.headers;
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // Interim answers (100 Continue) come first; only the final one counts.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    transfer.header_block_ended = false;
    return bytes;
  }
  if (line == "\r\n" || line == "\n") {
    transfer.header_block_ended = true;
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return bytes;
  headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return bytes;
}

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  // Returns false when curl could not store the line.
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Called for every new TLS connection, after libcurl set up its own store:
// the store gets the parsed built-in roots and the agent's extra
// certificates, so no PEM text is read per connection.
CURLcode trust_certificates(CURL*, void* ssl_ctx, void* extra_certificates) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  const auto& extra = *static_cast<const CertificateList*>(extra_certificates);
  if (!builtin_root_certificates().add_to(store) || !extra.add_to(store)) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

class CurlAgent final : public HttpAgent {
 public:
  CurlAgent(long seconds, const std::string& extra_trusted_pem)
      : seconds_(seconds), extra_(extra_trusted_pem) {
    init_curl_once();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
      setup_error_ = "the HTTPS client could not be started";
      return;
    }
    configure_once();
  }
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;
  ~CurlAgent() override {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }

  SendOutcome send(const HttpRequest& request) override;
  std::expected<void, std::string> connect(const std::string& url) override;
  // with_send_ahead (below) gives it a thread of its own for that.
  bool send_ahead(const HttpRequest&) override { return false; }

 private:
  SendOutcome refuse(std::string detail) const {
    return std::unexpected(SendFailure{FailureKind::RefusedLocally, std::move(detail)});
  }
  void configure_once();
  std::expected<void, std::string> set_method(const HttpRequest& request);
  std::string failure_text(CURLcode code) const;
  SendFailure failure_of(CURLcode code, const Transfer& transfer) const;

  long seconds_;
  CertificateList extra_;  // test-only certificates trusted besides the built-in roots
  CURL* handle_ = nullptr;
  std::string setup_error_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

void CurlAgent::configure_once() {
  // A setting that does not take would weaken the agent, so the first
  // failure is kept and every send reports it instead of sending.
  auto set = [this](CURLoption option, auto value) {
    const CURLcode code = curl_easy_setopt(handle_, option, value);
    if (code != CURLE_OK && setup_error_.empty()) {
      setup_error_ = std::string("the HTTPS client could not be set up: ") + curl_easy_strerror(code);
    }
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT, seconds_);
  set(CURLOPT_USERAGENT, user_agent().c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the built-in roots: without clearing CAINFO and CAPATH the system's
  // bundle and certificate folder would be trusted as well.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_CAPATH, nullptr);
  set(CURLOPT_SSL_CTX_FUNCTION, trust_certificates);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&extra_));
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_HEADERFUNCTION, on_header);
}

std::expected<void, std::string> CurlAgent::set_method(const HttpRequest& request) {
  // CUSTOMREQUEST sticks to the handle, so every request sets it.
  if (request.method == "GET" || (request.method == "DELETE" && request.body.empty())) {
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.method == "DELETE") {
    // The body is borrowed, not copied; an empty body still needs a pointer,
    // or curl would read the body from standard input.
    const char* data = request.body.empty() ? "" : request.body.data();
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    return std::unexpected("unsupported method " + request.method);
  }
  const char* custom = request.method == "DELETE" ? "DELETE" : nullptr;
  curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, custom);
  return {};
}

std::string CurlAgent::failure_text(CURLcode code) const {
  if (error_buffer_[0] != '\0') return error_buffer_;
  return curl_easy_strerror(code);
}

// Which kind of failure a transfer that ended with `code` was: what the
// code says, and for the rest whether the answer's headers had come.
SendFailure CurlAgent::failure_of(CURLcode code, const Transfer& transfer) const {
  const bool had_headers = transfer.header_block_ended;
  FailureKind kind = had_headers ? FailureKind::CutShort : FailureKind::ClosedBeforeHeaders;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      kind = FailureKind::NoConnection;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      kind = FailureKind::Tls;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = had_headers ? FailureKind::CutShort : FailureKind::NoAnswerInTime;
      break;
    // The URL was checked to be https:// before the send, so this code
    // comes from what the server answered (HTTP/0.9, bytes that are not
    // HTTP at all): its fault, like a connection it dropped, so the
    // default kind below.
    case CURLE_UNSUPPORTED_PROTOCOL:
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      kind = FailureKind::RefusedLocally;
      break;
    default:
      break;
  }
  return SendFailure{kind, failure_text(code)};
}

SendOutcome CurlAgent::send(const HttpRequest& request) {
  if (!setup_error_.empty()) return refuse(setup_error_);
  if (!starts_with_https(request.url)) return refuse("refusing a URL that is not https://");
  HeaderList headers;
  for (const HttpHeader& header : request.headers) {
    if (has_line_break_or_nul(header.name) || has_line_break_or_nul(header.value)) {
      return refuse("header " + header.name + " holds a line break");
    }
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!headers.add(line)) return refuse("out of memory for the request headers");
  }
  // Large bodies would otherwise wait for a 100 Continue first.
  if (!headers.add("Expect:")) return refuse("out of memory for the request headers");
  if (auto method = set_method(request); !method) return refuse(method.error());

  Transfer transfer;
  transfer.handle = handle_;
  transfer.body_limit = request.body_limit;
  curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
  error_buffer_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, nullptr);
  if (code == CURLE_WRITE_ERROR && transfer.response.body_over_limit) {
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
  }
  if (code != CURLE_OK) return std::unexpected(failure_of(code, transfer));
  if (!transfer.header_block_ended) {
    return std::unexpected(SendFailure{FailureKind::ClosedBeforeHeaders,
                                       "the connection closed before the answer's headers ended"});
  }
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

std::expected<void, std::string> CurlAgent::connect(const std::string& url) {
  if (!setup_error_.empty()) return std::unexpected(setup_error_);
  if (!starts_with_https(url)) return std::unexpected(std::string("refusing a URL that is not https://"));
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 1L);
  error_buffer_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 0L);
  if (code != CURLE_OK) return std::unexpected(failure_text(code));
  return {};
}

}  // namespace

std::unique_ptr<HttpAgent> make_agent(long seconds, const std::string& extra_trusted_pem) {
  return with_send_ahead(std::make_unique<CurlAgent>(seconds, extra_trusted_pem));
}

long service_time_limit(Service service) {
  switch (service) {
    case Service::Ingest:
      return 300;
    case Service::AppStoreConnect:
      return 180;
    case Service::Google:
      return 120;
    case Service::Monitor:
      return 10;
  }
  return 120;
}

AgentFactory curl_agents(std::string extra_trusted_pem) {
  return [pem = std::move(extra_trusted_pem)](Service service) {
    return make_agent(service_time_limit(service), pem);
  };
}

}  // namespace tallyhaven
