/*
 * Sends signed GET requests to App Store Connect and turns the answers into bodies, JSON or error
 * texts. signed_get is the base: it checks the URL, signs a token for each attempt and leaves
 * waiting and retrying to send_with_retry. get_json adds the status and JSON checks, and
 * get_all_pages joins a paged listing on top of that. The quota and health live in the client, so
 * what one request learns steers the next ones, including whether signed_get_ahead sends anything.
 */
#include "apple/client.h"

#include <set>
#include <utility>

#include "apple/signing_key.h"
#include "apple/token.h"
#include "base/file_system.h"
#include "base/secret_text.h"
#include "base/gzip.h"
#include "base/text.h"
#include "collect/phase.h"

namespace tallyhaven {

// Also the key under which the health is kept: signed_get reports under this name, while
// signed_get_ahead and sync_catalog ask by it, so they have to share the constant.
const char* const kAppStoreConnect = "App Store Connect";

const char* const kNoAppleSection =
    "config: no [apple] section (key_id, issuer_id, key_path, vendor_number)";

namespace {

constexpr std::size_t kAnswerLimit = 209'715'200;  // 200 MiB
constexpr std::size_t kKeyFileLimit = 64 * 1024;

// Without a "?" find gives npos and the whole path is kept. Error texts built with this show no
// query values, such as the vendor number of a report.
std::string without_query(const std::string& path) { return path.substr(0, path.find('?')); }

// "scheme://authority" of an absolute URL: everything before the first "/",
// "?" or "#" after the "://". Empty when there is no "://".
std::string_view origin_of(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::size_t end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, end);
}

}  // namespace

std::expected<AppleClient, std::string> open_apple_client(const Env& env, const AppleConfig& config) {
  std::string path = expand_home(config.key_path);
  std::expected<SecretText, std::string> text = read_secret_file(*env.files, path, kKeyFileLimit);
  if (!text) return std::unexpected("cannot read App Store Connect key " + path + ": " + text.error());
  // Checked before the PEM text is parsed, so that a binary file gets a message of its own. The
  // messages name the path and never the content.
  if (!is_valid_utf8(text->view())) {
    return std::unexpected("cannot read App Store Connect key " + path + ": not UTF-8 text");
  }
  std::shared_ptr<const AppleSigningKey> key = AppleSigningKey::from_pem(text->view());
  if (!key) return std::unexpected(path + " is not a valid App Store Connect .p8 key");

  AppleClient client;
  client.env = &env;
  client.key = std::move(key);
  client.agent = env.agents(Service::AppStoreConnect);
  // The paths begin with "/" and are simply appended, so a slash left here would be doubled. A
  // configured api_base goes before the built-in one.
  client.base_url = without_trailing_slashes(config.api_base.value_or(env.bases.apple_api));
  client.key_id = std::string(trim_blanks(config.key_id));
  client.issuer_id = std::string(trim_blanks(config.issuer_id));
  client.vendor_number = std::string(trim_blanks(config.vendor_number));
  client.retry_base_ms = 3000;
  client.quota = QuotaPacer(env.clock.monotonic_ms);
  return client;
}

namespace {

// The URL of `path`, or the refusal of a path that leaves the API base: one
// that does not begin with "/" could move the request to another host
// (".evil.example", "@evil.example") and hand it the signed token.
std::expected<std::string, std::string> api_url(const AppleClient& client, const std::string& path) {
  std::string url = client.base_url + path;
  if (origin_of(url) != origin_of(client.base_url) || origin_of(url).empty()) {
    return std::unexpected("GET " + without_query(path) +
                           ": network: the URL does not lead to the App Store Connect API base " +
                           client.base_url);
  }
  return url;
}

// One attempt's request, with a token signed for this moment.
std::optional<HttpRequest> signed_request(const AppleClient& client, const std::string& url,
                                          const std::string& accept) {
  std::optional<std::string> token = make_api_token(client);
  if (!token) return std::nullopt;
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + *token}, {"Accept", accept}};
  request.body_limit = kAnswerLimit;
  return request;
}

}  // namespace

std::expected<HttpAnswer, std::string> signed_get(AppleClient& client, const std::string& path,
                                                  const std::string& accept) {
  std::expected<std::string, std::string> url = api_url(client, path);
  if (!url) return std::unexpected(url.error());
  // Runs once per try, so a token is not carried over the pause before a retry. The captures are
  // references, which is fine because send_with_retry finishes within this function.
  HttpAttempt attempt = [&]() -> HttpResult {
    std::optional<HttpRequest> request = signed_request(client, *url, accept);
    // Nothing was sent in this case; the failure kind marks it as local and not as a fault of the
    // network.
    if (!request) return std::unexpected(network_failure(FailureKind::RefusedLocally, "cannot sign the access token"));
    return perform(*client.agent, *request);
  };
  Retrying how;
  how.base_delay_ms = client.retry_base_ms;
  how.sleep = client.env->backoff;
  how.pause = client.env->pace;
  how.service = kAppStoreConnect;
  how.phase = client.phase;
  how.pacer = &client.quota;
  how.health = &client.health;
  // Reads the quota through the client when an answer is judged, so it sees the budget as it
  // stands then and not as it was before the request.
  how.classify = [&client](const HttpAnswer& answer) { return classify_apple_answer(answer, client.quota); };
  HttpResult result = send_with_retry(how, attempt);
  if (!result) return std::unexpected("GET " + without_query(path) + ": " + result.error().text);
  return std::move(*result);
}

void signed_get_ahead(AppleClient& client, const std::string& path, const std::string& accept) {
  // A request that pacing would hold back goes at its turn, after its
  // pause; one to a service the run has given up on not at all.
  if (client.quota.pause_before_next() > std::chrono::milliseconds(0)) return;
  if (client.health.standing(kAppStoreConnect) != ServiceHealth::Standing::Up) return;
  std::expected<std::string, std::string> url = api_url(client, path);
  // Failures are dropped silently here, because the later signed_get for the same path does the
  // same checks and reports them.
  if (!url) return;
  if (std::optional<HttpRequest> request = signed_request(client, *url, accept)) {
    (void)client.agent->send_ahead(*request);
  }
}

std::expected<Json, std::string> get_json(AppleClient& client, const std::string& path) {
  std::expected<HttpAnswer, std::string> answer = signed_get(client, path, "application/json");
  if (!answer) return std::unexpected(answer.error());
  // signed_get hands over any status as an answer, so the check belongs here. A redirect counts as
  // an error as well.
  if (answer->status >= 300) {
    return std::unexpected("GET " + without_query(path) + ": " +
                           api_error_text(answer->status, answer->body));
  }
  std::expected<Json, std::string> parsed = parse_json(answer->body);
  if (!parsed) return std::unexpected("GET " + path + ": bad JSON: " + parsed.error());
  return parsed;
}

namespace {

void append_member(Json& document, const Json& page, const char* name) {
  const Json* more = json_member(page, name);
  if (more == nullptr || !more->is_array()) return;
  const Json* own = json_member(document, name);
  // Works on a copy, since `own` points into the document that is assigned below. Data [a, b] and
  // a page with [c] give [a, b, c]; a page without the array leaves the document as it was.
  Json merged = (own != nullptr && own->is_array()) ? *own : Json::array();
  for (const Json& element : *more) merged.push_back(element);
  document[name] = std::move(merged);
}

}  // namespace

std::expected<Json, std::string> get_all_pages(AppleClient& client, const std::string& path) {
  std::expected<Json, std::string> first = get_json(client, path);
  if (!first) return first;
  Json document = std::move(*first);
  std::optional<std::string> next;
  // Copied as text, because the link points into `document`, which append_member changes later.
  if (const std::string* link = next_link(document)) next = *link;
  // A service that hands out a link it gave before would send the same
  // pages again and again, up to the page cap.
  std::set<std::string> seen = {path};
  // Counts the first page too, so at most 100 pages are joined.
  int pages = 1;
  while (next && pages < 100) {
    const std::string next_path = next_link_path(client, *next);
    // A repeated link or a failed page makes the whole call fail; the pages joined so far are not
    // returned.
    if (!seen.insert(next_path).second) return std::unexpected(repeated_link_error(path));
    std::expected<Json, std::string> page = get_json(client, next_path);
    if (!page) return page;
    ++pages;
    // A page with a next link is an object, so `document` is one here.
    append_member(document, *page, "data");
    append_member(document, *page, "included");
    // The next link has to come from the new page: append_member leaves `links` alone, so
    // `document` still holds the link of the first page.
    next.reset();
    if (const std::string* link = next_link(*page)) next = *link;
  }
  return document;
}

std::string repeated_link_error(const std::string& path) {
  return "GET " + without_query(path) + ": the listing repeats its next link";
}

const std::string* next_link(const Json& page) {
  const Json* links = json_member(page, "links");
  return links ? json_string_member(*links, "next") : nullptr;
}

std::string next_link_path(const AppleClient& client, const std::string& link) {
  if (link.starts_with(client.base_url)) return link.substr(client.base_url.size());
  std::string_view fallback = kAppleApiBase;
  if (link.starts_with(fallback)) return link.substr(fallback.size());
  return link;
}

std::expected<std::string, std::string> maybe_gunzip(std::string body) {
  if (!has_gzip_magic(body)) return body;
  std::expected<std::string, std::string> plain = gunzip(body);
  if (!plain) return std::unexpected("gunzip: " + plain.error());
  return plain;
}

std::expected<Unpacked, std::string> maybe_gunzip_kept(std::string body, std::size_t keep) {
  // A plain body comes back whole, even when it is longer than `keep`; the limit applies to
  // unpacking only.
  if (!has_gzip_magic(body)) return Unpacked{std::move(body), std::nullopt};
  std::expected<Unpacked, std::string> plain = gunzip_kept(body, keep);
  if (!plain) return std::unexpected("gunzip: " + plain.error());
  return plain;
}

}  // namespace tallyhaven
