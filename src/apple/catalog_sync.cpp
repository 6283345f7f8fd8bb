/*
 * Reads the apps, their versions and their customer reviews from App Store Connect and passes them
 * to the ingest service in batches. sync_catalog puts both clients under one phase, and
 * sync_catalog_steps then lists the apps once and uses that list for the release pass and, after
 * it, for the review pass. Most failures are recorded in the result and the work goes on; only an
 * unauthorized answer of the ingest service travels up as an error. The state keeps the ids of
 * reviews already sent for each app, which lets a later run stop paging early.
 */
#include "apple/catalog_sync.h"

#include <ctime>
#include <set>

#include "apple/review_items.h"
#include "apple/version_walk.h"
#include "collect/phase.h"
#include "collect/service_health.h"

namespace tallyhaven {

namespace {

// With limit=50 in reviews_path and kMostReviewPages at 20, one app yields up to 1000 reviews in a
// run, which makes two batches.
constexpr std::size_t kReviewBatchItems = 500;
constexpr int kMostReviewPages = 20;

std::string id_of(const Json& resource) { return json_string_or(resource, "id"); }

Json attribute_or_null(const Json& resource, std::string_view key) {
  return json_string_or_null(json_object_member(resource, "attributes"), key);
}

Json data_array(const Json& document) { return json_array_member(document, "data"); }

// True once a request of the step stopped it: a quota stop or a long wait
// of App Store Connect or the ingest service. Nothing more is asked then.
bool halted(const AppleClient& client) { return client.phase != nullptr && client.phase->stopping(); }

// Sends one batch; a refusal with a message is recorded under `scope`.
// Returns false when the batch was not accepted.
std::expected<bool, IngestError> send_recorded(IngestClient& ingest, const std::string& name,
                                               const Json& body, const std::string& scope,
                                               const AppleSyncRun& run, AppleSyncResult& result) {
  IngestResult answer = send_batch(ingest, name, body);
  if (answer) return true;
  // Unauthorized is handed up unrecorded, and the callers return it at once, which ends the whole
  // catalog sync. Other refusals become a recorded error and a false.
  if (answer.error().is_unauthorized()) return std::unexpected(answer.error());
  record_error(result, scope, answer.error().message, run);
  return false;
}

// Returns the listed apps (none when the listing failed).
Json list_apps(AppleClient& client, const AppleSyncRun& run, AppleSyncResult& result) {
  // The listing is all or nothing: when a later page fails, the pages already read are dropped
  // too. The empty array then makes the loops over the apps do nothing.
  std::expected<Json, std::string> listing = get_all_pages(client, apps_path());
  if (!listing) {
    record_error(result, "apple_apps", listing.error(), run);
    return Json::array();
  }
  return data_array(*listing);
}

std::expected<void, IngestError> send_apps_and_releases(AppleClient& client, IngestClient& ingest,
                                                        const Json& apps, const AppleSyncRun& run,
                                                        AppleSyncResult& result) {
  // Taken once before the loop, so that the release items of one run carry the same time.
  std::string state_at = utc_time_text(run.env->clock.unix_seconds());
  Json app_items = Json::array();
  Json release_items = Json::array();
  for (const Json& app : apps) {
    std::string id = id_of(app);
    Json versions = Json::array();
    std::expected<Json, std::string> answer = get_json(client, versions_path(id));
    if (answer) {
      versions = data_array(*answer);
    } else {
      // The app is not dropped when its versions cannot be read: the walk runs on an empty list,
      // and the app item still goes out unless the phase has stopped.
      record_error(result, "apple_releases", "app " + id + ": " + answer.error(), run);
    }
    VersionWalk walk = walk_versions(id, versions, state_at);
    for (Json& item : walk.release_items) release_items.push_back(std::move(item));
    app_items.push_back(app_item(app, walk.platform, walk.current_version));
  }
  // Apps whose versions were not read would go out without them.
  if (halted(client)) return {};
  if (!app_items.empty()) {
    result.apps = app_items.size();
    auto sent = send_recorded(ingest, "apps", Json{{"apps", app_items}}, "apple_apps", run, result);
    if (!sent) return std::unexpected(sent.error());
  }
  // Asked again because the upload of the apps can itself stop the phase, which both clients
  // share.
  if (!release_items.empty() && !halted(client)) {
    result.releases = release_items.size();
    auto sent = send_recorded(ingest, "releases", Json{{"items", release_items}}, "apple_releases",
                              run, result);
    if (!sent) return std::unexpected(sent.error());
  }
  run.env->console->item("Apple apps: " + std::to_string(result.apps) + " app(s), " +
                        std::to_string(result.releases) + " release item(s)\n");
  return {};
}

// What read_reviews gathered for one app. The items and ids grow together, so ids[i] belongs to
// items[i]. After a failure the pages read so far stay in place, and paging_failed tells
// sync_app_reviews not to remember their ids.
struct CollectedReviews {
  Json items = Json::array();
  std::vector<std::string> ids;
  bool paging_failed = false;
};

CollectedReviews read_reviews(AppleClient& client, const std::string& app_id,
                              const std::set<std::string>& known, const AppleSyncRun& run,
                              AppleSyncResult& result) {
  CollectedReviews collected;
  const std::string first_path = reviews_path(app_id);
  std::string path = first_path;
  // Holds the first path from the start, so a listing that goes from page A to B and back to A is
  // caught before A is read twice.
  std::set<std::string> seen = {path};
  // The loop ends only by the returns inside it. The count starts at 1 for the page being read, so
  // the twentieth page is still collected before the cap ends the loop.
  for (int pages = 1;; ++pages) {
    if (halted(client)) {
      collected.paging_failed = true;
      return collected;
    }
    std::expected<Json, std::string> page = get_json(client, path);
    if (!page) {
      record_error(result, "apple_reviews", "app " + app_id + ": " + page.error(), run);
      collected.paging_failed = true;
      return collected;
    }
    // The map points into this page, so it may be used only while `page` is alive, that is within
    // this turn of the loop.
    std::map<std::string, const Json*> responses = page_responses(*page);
    bool met_known = false;
    const Json* data = json_member(*page, "data");
    if (data != nullptr && data->is_array()) {
      for (const Json& review : *data) {
        std::string rid = review_id(review);
        // A known review does not end the page: if the third of 50 is known, all 50 are still
        // collected and sent, and only the following pages are left out.
        met_known = met_known || known.contains(rid);
        collected.items.push_back(review_item(app_id, review, responses));
        collected.ids.push_back(std::move(rid));
      }
    }
    const std::string* next = next_link(*page);
    // Reviews come newest first: a page holding a review sent before means
    // the rest was sent too. An app's first sync reads one page only.
    if (met_known || known.empty() || pages >= kMostReviewPages || next == nullptr) {
      return collected;
    }
    // The link points into `page`, so the path is made from it before the page goes away at the
    // end of this turn.
    path = next_link_path(client, *next);
    if (!seen.insert(path).second) {
      record_error(result, "apple_reviews", "app " + app_id + ": " + repeated_link_error(first_path), run);
      collected.paging_failed = true;
      return collected;
    }
  }
}

// Sends the collected items in batches; true when every batch was accepted.
std::expected<bool, IngestError> send_reviews(IngestClient& ingest, const Json& items,
                                              const AppleSyncRun& run, AppleSyncResult& result) {
  bool all_accepted = true;
  for (std::size_t start = 0; start < items.size(); start += kReviewBatchItems) {
    // The last batch may be short: 620 items go out as 0 to 499 and 500 to 619. An empty array
    // sends nothing and counts as accepted.
    std::size_t end = std::min(items.size(), start + kReviewBatchItems);
    Json batch = Json::array();
    for (std::size_t i = start; i < end; ++i) batch.push_back(items[i]);
    auto sent = send_recorded(ingest, "reviews", Json{{"items", std::move(batch)}},
                              "apple_reviews", run, result);
    if (!sent) return std::unexpected(sent.error());
    // A refused batch does not hold back the ones after it, but it makes the whole result false,
    // so the ids of this app are not saved.
    all_accepted = all_accepted && *sent;
  }
  return all_accepted;
}

std::expected<void, IngestError> sync_app_reviews(AppleClient& client, IngestClient& ingest,
                                                  State& state, const std::string& app_id,
                                                  const AppleSyncRun& run,
                                                  AppleSyncResult& result) {
  // Stays empty for an app without an entry, which read_reviews takes as a first sync and so reads
  // one page.
  std::vector<std::string> old;
  if (auto entry = state.apple_reviews.find(app_id); entry != state.apple_reviews.end()) {
    old = entry->second;
  }
  std::set<std::string> known(old.begin(), old.end());
  CollectedReviews collected = read_reviews(client, app_id, known, run, result);
  // After a stop the reviews already read are not sent. Their ids are not saved either, so the
  // next run can collect them again.
  if (collected.items.empty() || halted(client)) return {};
  std::expected<bool, IngestError> accepted = send_reviews(ingest, collected.items, run, result);
  if (!accepted) return std::unexpected(accepted.error());
  result.reviews += collected.items.size();
  // Ids may be saved only when there is no gap. Say r1 is known, r9 to r6 were read and the page
  // with r5 to r2 failed: with r9 saved, the next run would meet it on the first page, stop there
  // and never send r5 to r2.
  if (collected.paging_failed || !*accepted) return {};
  remember(state, StateEntry{StateMap::AppleReviews, app_id, merge_review_ids(collected.ids, old)}, run);
  return {};
}

std::expected<void, IngestError> sync_catalog_steps(AppleClient& client, IngestClient& ingest, State& state,
                                                    const AppleSyncRun& run, AppleSyncResult& result) {
  Json apps = list_apps(client, run, result);
  if (halted(client)) return {};
  std::expected<void, IngestError> sent = send_apps_and_releases(client, ingest, apps, run, result);
  if (!sent) return sent;
  for (const Json& app : apps) {
    // A stop returns as a success here; sync_catalog finds it through the phase and records the
    // reason.
    if (halted(client)) return {};
    sent = sync_app_reviews(client, ingest, state, id_of(app), run, result);
    if (!sent) return sent;
  }
  run.env->console->item("Apple reviews: " + std::to_string(result.reviews) + " sent\n");
  return {};
}

}  // namespace

// The fields are the ones that app_item reads, so a new field there has to be asked for here too.
// Further pages are followed by get_all_pages.
std::string apps_path() { return "/v1/apps?limit=200&fields[apps]=name,bundleId,sku"; }

// An app id is one path segment: an id that held "/", "?" or "%" must not
// lead the signed request to another resource.
// "." and ".." would be dot segments that the HTTP client removes.
std::string app_segment(const std::string& app_id) {
  if (app_id == ".") return "%2E";
  if (app_id == "..") return "%2E%2E";
  return percent_encode(app_id);
}

std::string versions_path(const std::string& app_id) {
  // The answer is read with get_json and its next link is not followed, so this limit decides how
  // many versions walk_versions gets to see.
  return "/v1/apps/" + app_segment(app_id) +
         "/appStoreVersions?limit=10&fields[appStoreVersions]=versionString,platform,"
         "appStoreState,appVersionState,createdDate";
}

std::string reviews_path(const std::string& app_id) {
  // The sort order is a condition for read_reviews, which stops at the first page with a known
  // review. include=response brings the developer replies that page_responses looks up.
  return "/v1/apps/" + app_segment(app_id) + "/customerReviews?sort=-createdDate&limit=50&include=response";
}

Json app_item(const Json& app, const std::string& platform,
              const std::optional<std::string>& current_version) {
  return Json{{"external_id", id_of(app)},
              {"name", attribute_or_null(app, "name")},
              {"sku", attribute_or_null(app, "sku")},
              {"bundle_id", attribute_or_null(app, "bundleId")},
              {"platform", platform},
              {"current_version", current_version ? Json(*current_version) : Json(nullptr)}};
}

std::string utc_time_text(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  // Null means that the year does not fit into the parts; the epoch then stands in, so the result
  // is a well-formed time either way. For example, 86400 gives "1970-01-02T00:00:00Z".
  if (gmtime_r(&t, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  // A four-digit year needs 20 characters and the end mark. The spare room matters for huge years,
  // since strftime leaves the buffer undefined when the text does not fit.
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::expected<void, IngestError> sync_catalog(AppleClient& client, IngestClient& ingest,
                                              State& state, const AppleSyncRun& run,
                                              AppleSyncResult& result) {
  const char* const what = "apps, versions and reviews";
  // A service that an earlier step found down or out of quota is left
  // alone for the rest of the run.
  std::optional<std::string> skipped = skipped_step_text(client.health, what, {kAppStoreConnect});
  if (!skipped) skipped = skipped_step_text(ingest.health, what, {kIngestService});
  if (skipped) {
    record_error(result, "apple_apps", *skipped, run);
    // A skipped step is no error for the caller; the recorded text is its only trace.
    return {};
  }
  // A phase of its own, so that its requests are paced like the sales
  // days and stop at the key's reserve, a used-up hour or a long wait.
  Phase phase(run.env->clock);
  // Both clients get the same phase, so a stop caused by the ingest service also shows in
  // halted(client). The phase is declared first because it has to outlive the scope that refers to
  // it.
  PhaseScope scope(phase, {&client.phase, &ingest.phase});
  std::expected<void, IngestError> sent = sync_catalog_steps(client, ingest, state, run, result);
  if (!sent) return sent;
  // The steps return normally when they halt, so this is the place where a stop is recorded, once
  // for the whole step.
  if (phase.stopping()) {
    record_error(result, "apple_apps",
                 phase.stop_reason() + "; the rest of the " + what + " is left for the next run", run);
  }
  return {};
}

}  // namespace tallyhaven
