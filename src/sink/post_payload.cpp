/*
 * Sends one payload in whichever form the client has and turns every outcome into an IngestResult.
 * Over HTTP the request goes through send_with_retry, which gets the client's phase and health,
 * and the final answer is then sorted into parsed JSON, the unauthorized error or a message. The
 * early send builds its request with the same post_request, so both sends agree in URL, headers
 * and body.
 */
#include "sink/post_payload.h"

#include <type_traits>

#include "base/text.h"
#include "collect/phase.h"
#include "sink/dry_run.h"

namespace tallyhaven {

namespace {

constexpr std::size_t kDetailChars = 300;

// Queries can carry file names; messages show only the path before "?".
std::string path_without_query(const std::string& path) {
  // Without a "?" find gives npos, and substr then keeps the whole path.
  return path.substr(0, path.find('?'));
}

std::string refusal_detail(std::string_view body) {
  Json answer = parse_json_or_null(body);
  // A `message` counts only beside an `error`: {"error":"a","message":"b"} gives "a: b", while a
  // body with `message` alone is shown as raw text.
  if (const std::string* error = json_string_member(answer, "error")) {
    if (const std::string* message = json_string_member(answer, "message")) {
      return *error + ": " + *message;
    }
    return *error;
  }
  return first_chars(body, kDetailChars);
}

HttpRequest post_request(const HttpIngest& http, const std::string& path, const std::string& content_type,
                         std::string_view body) {
  HttpRequest request;
  request.method = "POST";
  request.url = http.base_url + path;
  request.headers = {{"Authorization", http.authorization}, {"Content-Type", content_type}};
  request.body = body;
  request.body_limit = kIngestAnswerLimit;
  return request;
}

IngestResult send_over_http(const Env& env, HttpIngest& http, Phase* phase, ServiceHealth& health,
                            const std::string& path,
                            const std::string& content_type, std::string_view body) {
  const HttpRequest request = post_request(http, path, content_type, body);
  Retrying how;
  how.base_delay_ms = http.retry_base_ms;
  how.sleep = env.backoff;
  how.service = kIngestService;
  how.phase = phase;
  how.health = &health;
  // The request is built once, outside the lambda, so each try sends the same one.
  HttpResult result = send_with_retry(how, [&] { return perform(*http.agent, request); });
  const std::string shown_path = "POST " + path_without_query(path) + ": ";
  if (!result) return std::unexpected(IngestError::text(shown_path + result.error().text));
  // Tested before the general refusal so that a 401 keeps its own kind, which shown() turns into
  // the advice about the token.
  if (result->status == 401) return std::unexpected(IngestError::unauthorized());
  // An empty or non-JSON body still counts as success and gives null. Statuses from 300 up,
  // redirects included, fall through to the refusal text.
  if (result->status <= 299) return parse_json_or_null(result->body);
  return std::unexpected(IngestError::text(shown_path + refusal_text(result->status, result->body)));
}

}  // namespace

std::string refusal_text(long status, std::string_view body) {
  return "HTTP " + std::to_string(status) + " " + refusal_detail(body);
}

void post_payload_ahead(IngestClient& client, const std::string& path, const std::string& content_type,
                        std::string_view body) {
  if (client.health.standing(kIngestService) != ServiceHealth::Standing::Up) return;
  if (auto* http = std::get_if<HttpIngest>(&client.form)) {
    (void)http->agent->send_ahead(post_request(*http, path, content_type, body));
  }
}

IngestResult post_payload(IngestClient& client, const std::string& path,
                          const std::string& content_type, std::string_view body,
                          const std::string& file_name) {
  return std::visit(
      [&](auto& form) -> IngestResult {
        // The visitor gets `form` as a reference, so its type must be decayed before the
        // comparison; otherwise the HTTP branch would never match.
        if constexpr (std::is_same_v<std::decay_t<decltype(form)>, HttpIngest>) {
          return send_over_http(*client.env, form, client.phase, client.health, path, content_type, body);
        } else {
          return record_request(*client.env->files, form, path, content_type, body, file_name);
        }
      },
      client.form);
}

}  // namespace tallyhaven
