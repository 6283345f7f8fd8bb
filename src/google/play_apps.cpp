/*
 * Looks up the store title and production version of each Play app and sends them to the ingest
 * service as one batch. For each package, push_play_apps calls play_app_info, which opens an edit,
 * reads three resources under it and deletes it again; listing_title and production_version then
 * pick the values out of the JSON. A failed lookup leaves that app out of the batch, while a
 * failed read within a lookup only leaves a value empty.
 */
#include "google/play_apps.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "transport/http.h"

namespace tallyhaven {
namespace {

constexpr std::size_t kEditOpenLimit = 1048576;
constexpr std::size_t kEditReadLimit = 4194304;
constexpr std::size_t kEditCloseLimit = 65536;
constexpr std::size_t kEditMessageChars = 160;
constexpr std::size_t kMaxVersionLength = 20;


// The first element of `array` whose string member `key` equals `value`.
const Json* find_by(const Json& array, std::string_view key, std::string_view value) {
  for (const Json& element : array) {
    const std::string* text = json_string_member(element, key);
    if (text != nullptr && *text == value) return &element;
  }
  return nullptr;
}

// The message is cut to 160 characters to keep the note short; without one the text is just the
// status, as in "500: ".
std::string edit_open_failure(long status, const Json& body) {
  const Json* error = json_member(body, "error");
  const std::string* message = error != nullptr ? json_string_member(*error, "message") : nullptr;
  return std::to_string(status) + ": " +
         (message != nullptr ? first_chars(*message, kEditMessageChars) : std::string());
}

// Edits are never committed; a failed close leaves the edit to expire.
void close_edit(GoogleClient& client, const std::string& edit_url,
                const std::string& authorization) {
  // Sent once and not through send_retried, so a failed delete costs no back-off time.
  HttpRequest request{"DELETE", edit_url, {{"Authorization", authorization}}, {}, kEditCloseLimit};
  (void)finish_response(client.agent->send(request), kEditCloseLimit);
}

// A missing title or version is sent as an explicit null rather than left out, and the package
// name serves as bundle_id, external_id and sku alike.
Json app_json(const PlayApp& app) {
  auto or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  return Json{{"bundle_id", app.package},       {"current_version", or_null(app.current_version)},
              {"external_id", app.package},     {"name", or_null(app.name)},
              {"platform", "android"},          {"sku", app.package}};
}

}  // namespace

// Scans for runs of digits and dots and returns the first that contains a dot and has at most 20
// characters. In "12 (3.4.1)" the run "12" has no dot and is passed over, and "3.4.1" is returned;
// "Release 1.2." loses its final dot and gives "1.2".
std::optional<std::string> version_from_release_name(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    bool starts = is_ascii_digit(name[i]) && (i == 0 || !is_ascii_alnum(name[i - 1]));
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && (is_ascii_digit(name[end]) || name[end] == '.')) ++end;
    std::string_view candidate = name.substr(i, end - i);
    while (candidate.ends_with('.')) candidate.remove_suffix(1);
    if (candidate.find('.') != std::string_view::npos && candidate.size() <= kMaxVersionLength) {
      return std::string(candidate);
    }
    // Jumps past the whole run, so the tail of an overlong number is not picked up as a version of
    // its own.
    i = end;
  }
  return std::nullopt;
}

// Takes the listing in the default language, or the first one if that language is absent. If the
// chosen listing has no title, or a blank one, the result is empty; the other listings are not
// tried.
std::optional<std::string> listing_title(const Json& listings,
                                         const std::string& default_language) {
  const Json& all = json_array_member(listings, "listings");
  if (all.empty()) return std::nullopt;
  const Json* chosen = find_by(all, "language", default_language);
  if (chosen == nullptr) chosen = &all.front();
  const std::string* title = json_string_member(*chosen, "title");
  if (title == nullptr) return std::nullopt;
  std::string_view trimmed = trim_blanks(*title);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Only a "completed" release counts, so one that is still rolling out with status "inProgress" is
// passed over. Any missing level gives no version.
std::optional<std::string> production_version(const Json& tracks) {
  const Json* production = find_by(json_array_member(tracks, "tracks"), "track", "production");
  if (production == nullptr) return std::nullopt;
  const Json* release = find_by(json_array_member(*production, "releases"), "status", "completed");
  if (release == nullptr) return std::nullopt;
  const std::string* name = json_string_member(*release, "name");
  if (name == nullptr) return std::nullopt;
  return version_from_release_name(*name);
}

// Returns JSON null for a transport error, a status other than 200 or an unreadable body; the
// callers' lookups then simply find nothing.
Json edit_resource(GoogleClient& client, const std::string& app_url, const std::string& edit_id,
                   const std::string& resource, const std::string& authorization) {
  HttpRequest request{"GET", app_url + "/edits/" + percent_encode(edit_id) + "/" + resource,
                      {{"Authorization", authorization}}, {}, kEditReadLimit};
  HttpResult result = send_retried(client, request, kPlayService);
  if (!result || result->status != 200) return nullptr;
  return parse_json_or_null(result->body);
}

std::expected<PlayApp, std::string> play_app_info(GoogleClient& client,
                                                  const std::string& package) {
  // One token is fetched up front and used for the open, the reads and the delete of this edit.
  auto token = bearer_token(client);
  if (!token) return std::unexpected(token.error());
  const std::string authorization = "Bearer " + *token;
  const std::string app_url = client.play_base + "/" + percent_encode(package);
  static constexpr std::string_view kEmptyObject = "{}";
  HttpRequest open{"POST", app_url + "/edits",
                   {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                   kEmptyObject, kEditOpenLimit};
  HttpResult opened = send_retried(client, open, kPlayService);
  if (!opened) return std::unexpected(opened.error().text);
  Json edit = parse_json_or_null(opened->body);
  // `id` points into `edit`, so `edit` must stay alive and unchanged until the edit is closed
  // below.
  const std::string* id = json_string_member(edit, "id");
  if (opened->status != 200 || id == nullptr) {
    return std::unexpected(edit_open_failure(opened->status, edit));
  }
  // There is no early return between here and close_edit: a failed read yields null instead, so an
  // opened edit still gets its delete.
  Json details = edit_resource(client, app_url, *id, "details", authorization);
  Json listings = edit_resource(client, app_url, *id, "listings", authorization);
  Json tracks = edit_resource(client, app_url, *id, "tracks", authorization);
  close_edit(client, app_url + "/edits/" + percent_encode(*id), authorization);
  // If the details could not be read or name no language, the title is looked up under "en-US".
  const std::string* language = json_string_member(details, "defaultLanguage");
  return PlayApp{package, listing_title(listings, language != nullptr ? *language : "en-US"),
                 production_version(tracks)};
}

Json play_apps_batch(std::vector<PlayApp> apps) {
  std::sort(apps.begin(), apps.end(),
            [](const PlayApp& a, const PlayApp& b) { return a.package < b.package; });
  Json list = Json::array();
  for (const PlayApp& app : apps) list.push_back(app_json(app));
  return Json{{"apps", std::move(list)}};
}

// Returns three outcomes: an IngestError only for Unauthorized, a SyncError for any other failed
// send, and nothing when the batch went out or there was none to send.
std::expected<std::optional<SyncError>, IngestError> push_play_apps(
    GoogleClient& client, IngestClient& ingest, const std::set<std::string>& packages,
    Console& out) {
  std::vector<PlayApp> apps;
  std::optional<std::string> first_error;
  for (const std::string& package : packages) {
    auto app = play_app_info(client, package);
    if (app) {
      apps.push_back(std::move(*app));
    } else if (!first_error) {
      // Only the first failure is kept, so many failing apps produce a single note instead of a
      // line each.
      first_error = app.error();
    }
  }
  if (first_error) {
    out.out("  note: app names from the Play Developer API unavailable for some apps (" + *first_error +
            "); package names are used\n");
  }
  if (apps.empty()) return std::nullopt;
  // Counted now because the next line moves the list away.
  const std::size_t count = apps.size();
  IngestResult sent = send_batch(ingest, "apps", play_apps_batch(std::move(apps)));
  if (!sent) {
    if (sent.error().is_unauthorized()) return std::unexpected(sent.error());
    return SyncError{"google_apps", sent.error().message};
  }
  out.item("  apps: " + std::to_string(count) + " Play apps\n");
  return std::nullopt;
}

}  // namespace tallyhaven
