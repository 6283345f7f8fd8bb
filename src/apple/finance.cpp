/*
 * Fetches one monthly finance report for a region and uploads its unpacked text to the ingest
 * service. run_finance_step is the whole path: fetch, upload, then one result line, and the first
 * failure ends it before that line is written.
 */
#include "apple/finance.h"


namespace tallyhaven {

std::string finance_report_path(const std::string& vendor, const std::string& month,
                                const std::string& region) {
  return "/v1/financeReports?filter[regionCode]=" + region + "&filter[reportDate]=" + month +
         "&filter[reportType]=FINANCIAL&filter[vendorNumber]=" + vendor;
}

std::expected<std::string, std::string> fetch_finance_report(AppleClient& client,
                                                             const std::string& month,
                                                             const std::string& region) {
  std::string path = finance_report_path(client.vendor_number, month, region);
  std::expected<HttpAnswer, std::string> answer = signed_get(client, path, "application/a-gzip");
  if (!answer) return std::unexpected(answer.error());
  // Stricter than get_json: other success codes are refused too, since the body is about to be
  // uploaded as the report.
  if (answer->status != 200) {
    return std::unexpected("financeReports " + month + " " + region + ": " +
                           api_error_text(answer->status, answer->body));
  }
  // The gzip magic at the start of the body decides about unpacking, not a header.
  return maybe_gunzip(std::move(answer->body));
}

std::expected<FinanceUploaded, FinanceFailure> run_finance_step(AppleClient& client, IngestClient& ingest,
                                                     const std::string& month,
                                                     const std::string& region, Console& out) {
  std::expected<std::string, std::string> report = fetch_finance_report(client, month, region);
  // The type held by FinanceFailure tells the caller which half failed: a text for the fetch, an
  // IngestError for the upload.
  if (!report) return std::unexpected(FinanceFailure{report.error()});
  ReportUpload upload;
  upload.kind = "apple_finance";
  upload.period = month + ":" + region;
  upload.body = std::move(*report);
  upload.content_type = "text/tab-separated-values; charset=utf-8";
  IngestResult answer = upload_report(ingest, upload);
  if (!answer) return std::unexpected(FinanceFailure{answer.error()});
  // The size is that of the unpacked report, not of the compressed answer.
  FinanceUploaded uploaded{upload.period, upload.body.size(), answer_status(*answer), {}};
  uploaded.line = "apple_finance " + uploaded.period + ": " + std::to_string(uploaded.bytes) + " bytes \u2192 " +
                  uploaded.status + "\n";
  out.out(uploaded.line);
  return uploaded;
}

}  // namespace tallyhaven
