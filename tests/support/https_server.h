#pragma once
// A local HTTPS server for tests: cpp-httplib on a free 127.0.0.1 port, served
// from a background thread from construction to destruction. Answers are
// scripted per method and path; every request is recorded.
//
//   HttpsServer server;
//   server.script("POST", "/api/ingest/v1/reports", {answer(503, "busy", {{"Retry-After", "0"}}),
//                                                   answer(200, R"({"status":"ok"})")});
//   ... send to server.url() + "/api/ingest/v1/reports" ...
//   EXPECT_EQ(server.requests().size(), 2u);
//
// Known limits of cpp-httplib 0.11: a request body of Content-Type
// application/x-www-form-urlencoded over 8 KiB is answered 413 before any
// script runs; recorded headers come sorted by name, not in sent order, and
// a header sent with an empty value is not recorded at all.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhaven::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  HeaderPairs headers;    // sent as given (a "Content-Type" here sets the type)
  std::string body;
  int delay_ms = 0;       // wait this long before answering (cut short when the server stops)
  // Close the connection at once: no status, no headers, no body. Note that
  // libcurl sends a request again by itself, once, when a connection it
  // reused dies before any answer; drop on a fresh connection to see the
  // failure.
  bool drop = false;
  bool chunked = false;   // send the body with chunked transfer encoding, no Content-Length
};

// Shorthands for the common answers.
Answer answer(int status, std::string body = {}, HeaderPairs headers = {});
Answer json_answer(int status, std::string body);  // Content-Type: application/json
Answer dropped_connection();

struct RecordedRequest {
  std::string method;
  std::string path;        // percent-decoded path, without the query
  std::string target;      // the request target exactly as sent (path and query)
  std::string query;       // the raw text after "?", empty when there is none
  HeaderPairs params;      // the query's name=value pairs in order, %XX decoded ("+" kept as is)
  HeaderPairs headers;     // as received, sorted by name (case-insensitively)
  std::string body;        // the body bytes exactly as received
  int connection = 0;      // which connection carried it: 1 for the first one, 2, ...

  // The first value of the header `name` (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first decoded value of the query parameter `name`, "" when absent.
  std::string param(std::string_view name) const;
};

enum class ServerCert {
  trusted,    // issued by test_pki().ca_pem, the CA that tests make the program trust
  untrusted,  // issued by a second CA that nothing trusts
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerCert cert = ServerCert::trusted);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:{port}", no final "/".
  std::string url() const;
  int port() const;

  // Answers requests of `method` ("GET", "POST", "DELETE", ...) to exactly
  // `path` (decoded, no query) with `answers` in order, one per request; the
  // last answer repeats once the others are used. A new script for the same
  // method and path replaces the old one.
  void script(const std::string& method, const std::string& path, std::vector<Answer> answers);
  // The same for every path that begins with `prefix`. Exact scripts win over
  // prefix scripts; among prefixes the longest wins.
  void script_prefix(const std::string& method, const std::string& prefix, std::vector<Answer> answers);
  // The answer for requests no script matches; at first 404 "not found".
  void set_default(Answer fallback);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Those of `method` to exactly `path`.
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  // How many connections have carried at least one request.
  int connection_count() const;
  // The most requests that were being answered at the same moment.
  int most_in_flight() const;
  // From now on this server's requests in flight are also counted together
  // with those of `other` (which must outlive this one's last request);
  // most_in_flight_together() tells the most that both answered at once.
  void count_together_with(HttpsServer& other);
  int most_in_flight_together() const;
  void clear_requests();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tallyhaven::testing
