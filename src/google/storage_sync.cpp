/*
 * Lists and downloads the objects of one Cloud Storage bucket through the client's authorized GET
 * calls. list_objects asks for one page after another, collecting entries until a page carries no
 * nextPageToken. download_object fetches a single object, and download_object_ahead can start the
 * same request early. Both listing and download turn a status other than 200 into text with
 * storage_error_detail, while sign-in and transport errors pass through untouched.
 */
#include "google/storage_sync.h"

#include <set>

#include "base/json_text.h"
#include "base/text.h"

namespace tallyhaven {

namespace {

std::string listing_url(const GoogleClient& client, const std::string& prefix,
                        const std::optional<std::string>& page_token) {
  // The fields parameter trims the reply to what it names. nextPageToken has to stay in it, or
  // every listing would end after its first page.
  std::string url = client.storage_base + "/b/" + client.bucket + "/o?prefix=" + percent_encode(prefix) +
                    "&maxResults=1000&fields=items(name,md5Hash,size),nextPageToken";
  if (page_token) url += "&pageToken=" + percent_encode(*page_token);
  return url;
}

void append_items(const Json& page, std::vector<BucketObject>& objects) {
  const Json* items = json_member(page, "items");
  // A page without an items array adds nothing and is no error, as a prefix that matches no object
  // gives such a page.
  if (items == nullptr || !items->is_array()) return;
  for (const Json& item : *items) {
    objects.push_back(BucketObject{json_string_or(item, "name"), json_string_or(item, "md5Hash")});
  }
}

// The service's own error text, or empty when the body doesn't carry one.
std::string service_message(const std::string& body) {
  const Json parsed = parse_json_or_null(body);
  const Json* error = json_member(parsed, "error");
  if (error == nullptr) return "";
  const std::string* message = json_string_member(*error, "message");
  return message != nullptr ? first_chars(*message, 200) : std::string();
}

}  // namespace

// For example "stats/2024/a.csv" gives "a.csv", and a name that ends in "/" gives an empty string.
std::string last_segment(const std::string& object) {
  const std::size_t slash = object.rfind('/');
  return slash == std::string::npos ? object : object.substr(slash + 1);
}

std::string storage_error_detail(const GoogleClient& client, const HttpAnswer& answer) {
  const std::string message = service_message(answer.body);
  if (answer.status == 403) {
    return "403: the service account can't read gs://" + client.bucket +
           " \u2014 in Play Console \u2192 Users and permissions, give it \"View financial data\" (it can "
           "take up to 24 h to apply). " +
           message;
  }
  if (answer.status == 404) {
    return "404: bucket gs://" + client.bucket +
           " not found \u2014 copy the Cloud Storage URI from Play Console \u2192 Download reports. " +
           message;
  }
  // Other statuses get no hint: a 503 with the message "Backend Error" reads "503: Backend Error",
  // and one without a readable message ends after the colon and blank.
  return std::to_string(answer.status) + ": " + message;
}

std::expected<std::vector<BucketObject>, std::string> list_objects(GoogleClient& client,
                                                                   const std::string& prefix) {
  std::vector<BucketObject> objects;
  std::optional<std::string> page_token;
  // A service that hands out a token it gave before would page forever.
  std::set<std::string> seen_tokens;
  while (true) {
    std::expected<HttpAnswer, std::string> result = authorized_get(client, listing_url(client, prefix, page_token), kListingPageLimit);
    if (!result) return std::unexpected(result.error());
    if (result->status != 200) {
      return std::unexpected("list " + prefix + ": " + storage_error_detail(client, *result));
    }
    std::expected<Json, std::string> parsed = parse_json(result->body);
    if (!parsed) return std::unexpected("list " + prefix + ": bad JSON: " + parsed.error());
    const Json& page = *parsed;
    append_items(page, objects);
    const std::string* next = json_string_member(page, "nextPageToken");
    if (next == nullptr) return objects;
    // insert reports false for a token already in the set, so longer cycles are caught too: with
    // tokens A, B, A the third page ends the listing with an error.
    if (!seen_tokens.insert(*next).second) {
      return std::unexpected("list " + prefix + ": the listing repeats its nextPageToken");
    }
    page_token = *next;
  }
}

namespace {

std::string object_url(const GoogleClient& client, const std::string& object) {
  return client.storage_base + "/b/" + client.bucket + "/o/" + percent_encode(object) + "?alt=media";
}

}  // namespace

// Uses the same URL builder and size limit as download_object, so both describe the same request;
// change them together.
void download_object_ahead(GoogleClient& client, const std::string& object) {
  authorized_get_ahead(client, object_url(client, object), kObjectLimit);
}

std::expected<std::string, std::string> download_object(GoogleClient& client,
                                                        const std::string& object) {
  const std::string url = object_url(client, object);
  std::expected<HttpAnswer, std::string> result = authorized_get(client, url, kObjectLimit);
  if (!result) return std::unexpected(result.error());
  if (result->status != 200) {
    return std::unexpected("download " + object + ": " + storage_error_detail(client, *result));
  }
  // Moved rather than copied, since a body may be as large as kObjectLimit.
  return std::move(result->body);
}

}  // namespace tallyhaven
