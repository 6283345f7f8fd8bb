// The report sync of `google sync`: sales and earnings, then the installs
// statistics with the Play apps step between their listing and their uploads.

#include <algorithm>
#include <functional>
#include <set>

#include "base/text.h"
#include "files/play_report.h"
#include "files/report_file.h"
#include "google/installs.h"
#include "google/play_apps.h"
#include "google/google_sync.h"
#include "google/storage_sync.h"
#include "collect/fetch_ahead.h"
#include "collect/run_phase.h"
#include "collect/service_health.h"

namespace tallyhaven {

namespace {

// Turns downloaded bytes into what is uploaded and the name it goes under.
using Prepare = std::function<std::expected<ReportContent, std::string>(std::string bytes)>;

// What an upload is filed under: kind and period come from the recognized file name for sales and
// earnings, and are "google_installs" with "2024-03:com.example.app" for installs.
struct Destination {
  std::string kind;    // also the scope of the errors
  std::string period;
};


// A listed object with the package and month parsed from its name. One list of these feeds both
// the apps step and the installs uploads.
struct InstallsReport {
  BucketObject object;
  std::string package;
  std::string period;
};

// State of one run: references to the clients, state, store and console, which must outlive it,
// and the result that the steps add to. Failures of single items, listings or skipped steps go
// into result_ and the run goes on; an IngestError returned from a step makes google_sync stop.
class SyncRun {
 public:
  SyncRun(GoogleClient& client, IngestClient& ingest, State& state,
          StateStore& store, Console& console)
      : client_(client), ingest_(ingest), state_(state), store_(store), console_(console) {}

  std::expected<void, IngestError> sales_and_earnings(const std::string& prefix, const std::string& scope);
  std::vector<InstallsReport> installs_listing();
  std::expected<void, IngestError> play_apps(const std::vector<InstallsReport>& reports);
  std::expected<void, IngestError> installs_uploads(const std::vector<InstallsReport>& reports);
  // Not const, so that google_sync can move the result out once the last step is done.
  GoogleSyncResult& result() { return result_; }

 private:
  // `uploading` is told just before the upload, once the download is done.
  std::expected<void, IngestError> push_object(const BucketObject& object, const Destination& to,
                                                    const Prepare& prepare, const std::function<void()>& uploading);
  // The state records the object with the md5Hash it is listed with.
  bool unchanged(const BucketObject& object) const;
  std::expected<ReportUpload, IngestError> fetch(const BucketObject& object, const Destination& to,
                                                 const Prepare& prepare);
  void record_pushed(const std::string& key, const std::string& md5_hash);
  void collect(const std::string& scope, const std::string& object, const std::string& message);
  void listing_failed(const std::string& scope, const std::string& message);
  // True, with one line under `scope`, when a service that `what` needs
  // was found down or out of quota by an earlier step of the run.
  bool skipped(const std::string& scope, const std::string& what, std::string_view google_service);

  GoogleClient& client_;
  IngestClient& ingest_;
  State& state_;
  StateStore& store_;
  Console& console_;
  GoogleSyncResult result_;
};

// Matched byte for byte: "REPORT.CSV" is plain text.
std::string upload_content_type(const std::string& upload_name) {
  return upload_name.ends_with(".csv") ? "text/csv; charset=utf-8" : "text/plain; charset=utf-8";
}

// printable_line is applied to the console text only; the stored error keeps the object name and
// message as they came.
void SyncRun::collect(const std::string& scope, const std::string& object, const std::string& message) {
  console_.err("  error " + printable_line(object) + ": " + printable_line(message) + "\n");
  result_.errors.push_back(SyncError{scope, object + ": " + message});
}

// For failures that concern a whole step rather than one object: a listing that failed, a skipped
// step or a phase that stopped early.
void SyncRun::listing_failed(const std::string& scope, const std::string& message) {
  console_.err("  error: " + printable_line(message) + "\n");
  result_.errors.push_back(SyncError{scope, message});
}

// Asks the Google client's health first and the ingest client's second, so one line appears even
// when both are down. The line is also stored as an error, which keeps a skipped step visible in
// the result.
bool SyncRun::skipped(const std::string& scope, const std::string& what, std::string_view google_service) {
  std::optional<std::string> line = skipped_step_text(client_.health, what, {google_service});
  if (!line) line = skipped_step_text(ingest_.health, what, {kIngestService});
  if (!line) return false;
  listing_failed(scope, *line);
  return true;
}

void SyncRun::record_pushed(const std::string& key, const std::string& md5_hash) {
  store_.remember(state_, StateEntry{StateMap::PushedFiles, key, md5_hash});
}

// Download and preparation failures are item errors (Message), never
// Unauthorized.
std::expected<ReportUpload, IngestError> SyncRun::fetch(const BucketObject& object, const Destination& to,
                                                        const Prepare& prepare) {
  std::expected<std::string, std::string> bytes = download_object(client_, object.name);
  if (!bytes) return std::unexpected(IngestError::text(bytes.error()));
  std::expected<ReportContent, std::string> content = prepare(std::move(*bytes));
  if (!content) return std::unexpected(IngestError::text(content.error()));
  ReportUpload upload;
  upload.kind = to.kind;
  upload.period = to.period;
  // Must come before the next line, which moves upload_name away; the other way round the suffix
  // test would read a moved-from string.
  upload.content_type = upload_content_type(content->upload_name);
  upload.filename = std::move(content->upload_name);
  upload.body = std::move(content->bytes);
  upload.whole_size = content->whole_size;
  return upload;
}

// An object listed without an md5Hash counts as changed each time. The empty check is needed
// because such an object is recorded with an empty hash after its upload, which would otherwise
// match on the next run. The bucket is part of the key, so the same object name in another bucket
// is looked up separately.
bool SyncRun::unchanged(const BucketObject& object) const {
  const auto recorded = state_.pushed_files.find("gs://" + client_.bucket + "/" + object.name);
  return !object.md5_hash.empty() && recorded != state_.pushed_files.end() &&
         recorded->second == object.md5_hash;
}

// Takes one object from check to record: skip if unchanged, download and prepare, upload, then
// remember the hash. A failure other than Unauthorized is collected and reported to the caller as
// success, so that the phase can go on to its next object.
std::expected<void, IngestError> SyncRun::push_object(const BucketObject& object,
                                                           const Destination& to,
                                                           const Prepare& prepare,
                                                           const std::function<void()>& uploading) {
  if (unchanged(object)) {
    ++result_.unchanged;
    return {};
  }
  const std::string key = "gs://" + client_.bucket + "/" + object.name;
  std::expected<ReportUpload, IngestError> upload = fetch(object, to, prepare);
  // Called only when there is something to upload; this is where the callers start the next
  // download, which then runs alongside this upload.
  if (upload) uploading();
  // A failed fetch is folded into the same result type as a failed upload, so both take the one
  // error path below.
  IngestResult answer =
      upload ? upload_report(ingest_, *upload) : IngestResult(std::unexpected(upload.error()));
  if (!answer) {
    if (answer.error().is_unauthorized()) return std::unexpected(answer.error());
    collect(to.kind, object.name, answer.error().message);
    return {};
  }
  console_.item("  " + printable_line(object.name) + " \u2192 " + to.kind + " " + to.period + ": " +
               answer_status(*answer) + "\n");
  ++result_.pushed;
  // Reached only after a successful upload, so a failed object stays unrecorded. The hash is the
  // one from the listing, not one computed from the downloaded bytes, because unchanged() compares
  // it with the next listing.
  record_pushed(key, object.md5_hash);
  return {};
}

// Syncs one folder whose files are named as Play reports. The prefix has to end in "/", since its
// last character is cut off for the progress title: "sales/" gives "Google Play sales".
std::expected<void, IngestError> SyncRun::sales_and_earnings(const std::string& prefix,
                                                             const std::string& scope) {
  if (skipped(scope, "the reports under " + prefix, kStorageService)) return {};
  Phase phase(client_.env->clock);
  // Points both clients at this phase while it runs. Declared after the phase, it is destroyed
  // first, while the phase still exists.
  PhaseScope watched(phase, {&client_.phase, &ingest_.phase});
  std::expected<std::vector<BucketObject>, std::string> objects = list_objects(client_, prefix);
  if (!objects) {
    listing_failed(scope, objects.error());
    return {};
  }
  // Sorting has to be finished before the lambdas below run: they address objects by position, and
  // the order must not change under them.
  std::sort(objects->begin(), objects->end(),
            [](const BucketObject& a, const BucketObject& b) { return a.name < b.name; });
  PhaseProgress progress(console_, "Google Play " + prefix.substr(0, prefix.size() - 1), objects->size());
  // What is left stays unrecorded, so the next run tries it.
  auto still_to_send = [&](const BucketObject& o) {
    // True for a recognized report that still needs an upload. The same test guards the download
    // ahead and is handed to run_phase, so both agree on what work remains.
    return recognize_play_report(last_segment(o.name)) && !unchanged(o);
  };
  // While one object uploads, the next one to download is already on its way.
  const FetchAhead ahead(
      [&](std::size_t index) { return still_to_send((*objects)[index]); },
      [&](std::size_t index) { download_object_ahead(client_, (*objects)[index].name); });
  auto handle = [&](const BucketObject& object, std::size_t done) -> std::expected<void, IngestError> {
    progress.at(done, object.name);
    const std::string file_name = last_segment(object.name);
    std::optional<PlayReportName> report = recognize_play_report(file_name);
    if (!report) {
      // Other files in the folder are counted, not treated as errors, and are left before any
      // download.
      ++result_.skipped;
      return {};
    }
    // Holds file_name by reference, which works because push_object calls it before this handler
    // returns; it must not be stored for later.
    const Prepare unpack = [&file_name](std::string bytes) {
      return read_report_for_upload(file_name, std::move(bytes));
    };
    // The position is worked out from the address, so `object` has to be the element inside
    // *objects: the third element gives 2, while a copy would give a meaningless number.
    const auto index = static_cast<std::size_t>(&object - objects->data());
    return push_object(object, Destination{report->kind, report->period}, unpack,
                       [&] { ahead.before_upload(phase, index); });
  };
  std::expected<std::optional<std::string>, IngestError> stop = run_phase(phase, *objects, handle, still_to_send, "file");
  // Two outcomes hide in `stop`: an IngestError, which ends the sync, or a text saying why the
  // phase stopped early, which becomes one error under this scope and lets the next step run.
  if (!stop) return std::unexpected(stop.error());
  if (*stop) listing_failed(scope, prefix + ": " + **stop);
  return {};
}

// Lists the installs files once for the two steps that follow. After a skip or a failed listing it
// returns an empty list, which leaves both with nothing to send.
std::vector<InstallsReport> SyncRun::installs_listing() {
  if (skipped("google_installs", "the installs reports and app names", kStorageService)) return {};
  std::expected<std::vector<BucketObject>, std::string> objects = list_objects(client_, "stats/installs/");
  if (!objects) {
    listing_failed("google_installs", objects.error());
    return {};
  }
  std::vector<InstallsReport> reports;
  for (BucketObject& object : *objects) {
    std::optional<InstallsName> name = parse_installs_name(last_segment(object.name));
    // The parsed name owns its strings, so moving the object away does not disturb them. Names
    // that do not parse are dropped without adding to result_.skipped.
    if (name) reports.push_back(InstallsReport{std::move(object), name->package, name->period});
  }
  // By package, then by month; "YYYY-MM" sorts by date as plain text, so com.a 2024-02 comes
  // before com.a 2024-10, and both before com.b 2023-01.
  std::sort(reports.begin(), reports.end(), [](const InstallsReport& a, const InstallsReport& b) {
    return a.package != b.package ? a.package < b.package : a.period < b.period;
  });
  return reports;
}

std::expected<void, IngestError> SyncRun::play_apps(const std::vector<InstallsReport>& reports) {
  // Tested before skipped(), so a run without installs reports gets no line about the Play
  // service.
  if (reports.empty()) return {};
  if (skipped("google_apps", "the app names and versions", kPlayService)) return {};
  // The list has an entry for each package and month; the set reduces twelve months of one app to
  // a single lookup.
  std::set<std::string> packages;
  for (const InstallsReport& report : reports) packages.insert(report.package);
  std::expected<std::optional<SyncError>, IngestError> pushed =
      push_play_apps(client_, ingest_, packages, console_);
  if (!pushed) return std::unexpected(pushed.error());
  if (*pushed) result_.errors.push_back(std::move(**pushed));
  return {};
}

std::expected<void, IngestError> SyncRun::installs_uploads(const std::vector<InstallsReport>& reports) {
  // An empty list adds no skip line here; if the listing was skipped or failed, installs_listing
  // has already reported it under the same scope.
  if (!reports.empty() && skipped("google_installs", "the installs reports", kStorageService)) return {};
  Phase phase(client_.env->clock);
  PhaseScope watched(phase, {&client_.phase, &ingest_.phase});
  PhaseProgress progress(console_, "Google Play installs", reports.size());
  auto still_to_send = [&](const InstallsReport& r) { return !unchanged(r.object); };
  const FetchAhead ahead(
      [&](std::size_t index) { return still_to_send(reports[index]); },
      [&](std::size_t index) { download_object_ahead(client_, reports[index].object.name); });
  auto handle = [&](const InstallsReport& report, std::size_t done) -> std::expected<void, IngestError> {
    progress.at(done, report.object.name);
    const std::string file_name = last_segment(report.object.name);
    // Only the text changes here; the upload keeps the object's own file name, whose ".csv" ending
    // then selects the CSV content type.
    const Prepare decode = [&file_name](std::string bytes) -> std::expected<ReportContent, std::string> {
      std::expected<std::string, std::string> text = decode_installs_csv(std::move(bytes));
      if (!text) return std::unexpected(text.error());
      return ReportContent{std::move(*text), file_name};
    };
    // Again a position from an address: `report` must refer into `reports`, not to a copy.
    const auto index = static_cast<std::size_t>(&report - reports.data());
    // The package is part of the period because several apps have a file for the same month; the
    // month alone would not tell them apart.
    return push_object(report.object, Destination{"google_installs", report.period + ":" + report.package}, decode,
                       [&] { ahead.before_upload(phase, index); });
  };
  std::expected<std::optional<std::string>, IngestError> stop = run_phase(phase, reports, handle, still_to_send, "file");
  if (!stop) return std::unexpected(stop.error());
  if (*stop) listing_failed("google_installs", "stats/installs/: " + **stop);
  return {};
}

}  // namespace

// Runs the steps in a fixed order: sales, earnings, installs listing, apps, installs uploads. A
// step that returns an error ends the run and the collected result is dropped, but pushes already
// handed to the store are not undone.
std::expected<GoogleSyncResult, IngestError> google_sync(GoogleClient& client, IngestClient& ingest,
                                                         State& state,
                                                         StateStore& store, Console& console) {
  SyncRun run(client, ingest, state, store, console);
  std::expected<void, IngestError> step = run.sales_and_earnings("sales/", "google_sales");
  // Earnings run only if sales returned no IngestError; errors collected within sales do not hold
  // them back.
  if (step) step = run.sales_and_earnings("earnings/", "google_earnings");
  if (!step) return std::unexpected(step.error());
  const std::vector<InstallsReport> installs = run.installs_listing();
  step = run.play_apps(installs);
  if (step) step = run.installs_uploads(installs);
  if (!step) return std::unexpected(step.error());
  return std::move(run.result());
}

}  // namespace tallyhaven
