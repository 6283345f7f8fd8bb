#include "apple/sales_sync.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/digest.h"
#include "base/text.h"
#include "collect/fetch_ahead.h"
#include "collect/run_phase.h"

namespace tallyhaven {

namespace {

constexpr int kFirstRunDays = 365;
constexpr int kRecheckDays = 10;
constexpr int kQuietNotPublishedAge = 3;
constexpr const char* kNoDataEntry = "no_data";
constexpr const char* kSalesReportAccept = "application/a-gzip";

}  // namespace

std::string day_text(std::chrono::year_month_day day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

namespace {

// True when some day older than the re-checked ones, up to the full window,
// has no entry: a first run cut short, a computer that was off for weeks or
// a state not used for months would otherwise keep that hole for good.
bool has_older_gap(const State& state, std::chrono::sys_days base, int recheck) {
  for (int age = recheck + 1; age <= kFirstRunDays; ++age) {
    if (!state.apple_sales.contains(day_text(std::chrono::year_month_day{base - std::chrono::days{age}}))) {
      return true;
    }
  }
  return false;
}

// The day "YYYY-MM-DD" that a state key names, if it names one.
std::optional<std::chrono::sys_days> day_of_key(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (key[i] < '0' || key[i] > '9') return -1;
      n = n * 10 + (key[i] - '0');
    }
    return n;
  };
  const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days{day};
}

// Reports are revised during their first days, so a day is re-checked until
// runs have looked at it on each of its first 10 days, the days on which no
// run happened included. The newest recorded day tells when the last run
// was: at the earliest the day after it, since a run records yesterday at
// the newest. Each day between that run and today on which none ran adds a
// day to the re-check; a daily schedule re-checks 10. A state from another
// clock (its newest day after yesterday) changes nothing.
int recheck_days(const State& state, std::chrono::sys_days base) {
  for (auto it = state.apple_sales.rbegin(); it != state.apple_sales.rend(); ++it) {
    auto newest = day_of_key(it->first);
    if (!newest) continue;
    const auto missed = (base - *newest).count() - 2;
    if (missed <= 0) return kRecheckDays;
    return static_cast<int>(std::min<long long>(kRecheckDays + missed, kFirstRunDays));
  }
  return kRecheckDays;
}

}  // namespace

std::vector<SalesDay> sales_days(std::optional<int> days, const State& state,
                                 std::chrono::year_month_day today) {
  std::chrono::sys_days base{today};
  const int recheck = recheck_days(state, base);
  int window = days ? *days : (has_older_gap(state, base, recheck) ? kFirstRunDays : recheck);
  std::vector<SalesDay> list;
  for (int age = 1; age <= window; ++age) {
    SalesDay day;
    day.date = day_text(std::chrono::year_month_day{base - std::chrono::days{age}});
    day.age = age;
    day.fetch = age <= recheck || !state.apple_sales.contains(day.date);
    list.push_back(std::move(day));
  }
  return list;
}

std::string sales_report_path(const std::string& vendor, const std::string& date) {
  return "/v1/salesReports?filter[frequency]=DAILY&filter[reportType]=SALES"
         "&filter[reportSubType]=SUMMARY&filter[vendorNumber]=" +
         vendor + "&filter[reportDate]=" + date + "&filter[version]=1_1";
}

SalesReportOutcome fetch_sales_report(AppleClient& client, const std::string& date) {
  using Kind = SalesReportOutcome::Kind;
  std::expected<HttpAnswer, std::string> answer =
      signed_get(client, sales_report_path(client.vendor_number, date), kSalesReportAccept);
  if (!answer) return {Kind::FetchFailed, answer.error(), 0};
  const long status = answer->status;
  if (status == 200) {
    // A report too long to upload is only counted past the limit.
    std::expected<Unpacked, std::string> report =
        maybe_gunzip_kept(std::move(answer->body), kReportBodyLimit + 1);
    if (!report) return {Kind::FetchFailed, report.error(), status};
    return {Kind::Report, std::move(report->bytes), status, report->whole_size};
  }
  if (status == 404) {
    std::string text = api_error_text(404, answer->body);
    if (to_lower_unicode(text).find("no sales") != std::string::npos) return {Kind::NoSales, {}, status};
    return {Kind::NotAvailable, std::move(text), status};
  }
  if (status == 410) return {Kind::Gone, {}, status};
  return {Kind::FetchFailed, "salesReports " + date + ": " + api_error_text(status, answer->body),
          status};
}

std::string report_digest(std::string_view bytes) { return sha256_hex(bytes); }

namespace {

ReportUpload report_upload(const std::string& date, std::string body,
                           std::optional<std::size_t> whole_size) {
  ReportUpload upload;
  upload.kind = "apple_sales";
  upload.period = date;
  upload.body = std::move(body);
  upload.whole_size = whole_size;
  upload.content_type = "text/tab-separated-values; charset=utf-8";
  return upload;
}

ReportUpload no_sales_upload(const std::string& date) {
  ReportUpload upload;
  upload.kind = "apple_sales";
  upload.period = date;
  upload.content_type = "text/plain; charset=utf-8";
  upload.no_data = true;
  return upload;
}

// One uploaded day: the accepted answer, or none when the upload failed with
// a message (already recorded).
std::expected<std::optional<Json>, IngestError> upload_day(IngestClient& ingest, const AppleSyncRun& run,
                                               AppleSyncResult& result, const ReportUpload& upload) {
  IngestResult answer = upload_report(ingest, upload);
  if (!answer) {
    if (answer.error().is_unauthorized()) return std::unexpected(answer.error());
    record_error(result, "apple_sales", upload.period + ": " + answer.error().message, run);
    return std::nullopt;
  }
  return std::optional<Json>(std::move(*answer));
}

// Records an accepted day after its line was written, so that a save
// warning follows the line it belongs to.
void record_day(State& state, const AppleSyncRun& run, const std::string& date,
                const std::string& entry) {
  remember(state, StateEntry{StateMap::AppleSales, date, entry}, run);
}

// `uploading` is told just before the day's upload, once its fetch is done.
std::expected<void, IngestError> handle_day(AppleClient& client, IngestClient& ingest,
                                                State& state, const AppleSyncRun& run,
                                                AppleSyncResult& result, const SalesDay& day,
                                                const std::function<void()>& uploading) {
  using Kind = SalesReportOutcome::Kind;
  Console& out = *run.env->console;
  SalesReportOutcome outcome = fetch_sales_report(client, day.date);
  switch (outcome.kind) {
    case Kind::Report: {
      std::string digest = report_digest(outcome.data);
      auto known = state.apple_sales.find(day.date);
      if (known != state.apple_sales.end() && known->second == digest) {
        ++result.unchanged;
        return {};
      }
      std::size_t size = outcome.data.size();
      uploading();
      auto sent = upload_day(ingest, run, result, report_upload(day.date, std::move(outcome.data), outcome.whole_size));
      if (!sent) return std::unexpected(sent.error());
      if (*sent) {
        ++result.uploaded;
        out.item("  " + day.date + ": report " + std::to_string(size) + " bytes \u2192 " +
                 answer_status(**sent) + "\n");
        record_day(state, run, day.date, digest);
      }
      return {};
    }
    case Kind::NoSales: {
      uploading();
      auto sent = upload_day(ingest, run, result, no_sales_upload(day.date));
      if (!sent) return std::unexpected(sent.error());
      if (*sent) {
        ++result.no_sales;
        out.item("  " + day.date + ": no sales\n");
        record_day(state, run, day.date, kNoDataEntry);
      }
      return {};
    }
    case Kind::NotAvailable:
      ++result.not_published;
      if (day.age <= kQuietNotPublishedAge) {
        out.item("  " + day.date + ": not published yet, skipped\n");
      } else {
        record_error(result, "apple_sales",
                     day.date + ": report still not available (" + outcome.data + ")", run);
      }
      return {};
    case Kind::Gone:
      out.item("  " + day.date + ": past Apple's 365-day retention, skipped\n");
      return {};
    case Kind::FetchFailed:
      // A transport failure's text names the request path only, not the day.
      if (outcome.status == 0) {
        record_error(result, "apple_sales", day.date + ": " + outcome.data, run);
        return {};
      }
      record_error(result, "apple_sales", outcome.data, run);
      return {};
  }
  return {};
}

}  // namespace

std::expected<void, IngestError> sync_sales(AppleClient& client, IngestClient& ingest, State& state,
                                            const AppleSyncRun& run, AppleSyncResult& result) {
  std::vector<SalesDay> days = sales_days(run.days, state, run.today);
  run.env->console->item("Apple sales: checking " + std::to_string(days.size()) + " day(s) (" +
                        (days.empty() ? std::string("-") : days.front().date) + " back to " +
                        (days.empty() ? std::string("-") : days.back().date) + ")\n");
  // The days not fetched were kept from an earlier run, whether or not
  // the phase reaches them.
  result.kept += static_cast<std::size_t>(
      std::count_if(days.begin(), days.end(), [](const SalesDay& d) { return !d.fetch; }));
  Phase phase(run.env->clock);
  PhaseScope scope(phase, {&client.phase, &ingest.phase});
  PhaseProgress progress(*run.env->console, "Apple sales", days.size());
  // While a day uploads, the next day to fetch is already on its way.
  const FetchAhead ahead(
      [&](std::size_t index) { return days[index].fetch; },
      [&](std::size_t index) {
        signed_get_ahead(client, sales_report_path(client.vendor_number, days[index].date), kSalesReportAccept);
      });
  auto handle = [&](const SalesDay& day, std::size_t done) -> std::expected<void, IngestError> {
    progress.at(done, day.date);
    if (!day.fetch) return {};
    const auto index = static_cast<std::size_t>(&day - days.data());
    return handle_day(client, ingest, state, run, result, day, [&] { ahead.before_upload(phase, index); });
  };
  // Only the days never recorded are left to send.
  auto still_to_send = [&](const SalesDay& day) { return day.fetch && !state.apple_sales.contains(day.date); };
  std::expected<std::optional<std::string>, IngestError> stop = run_phase(phase, days, handle, still_to_send, "day");
  if (!stop) return std::unexpected(stop.error());
  if (*stop) record_error(result, "apple_sales", **stop, run);
  return {};
}

}  // namespace tallyhaven
