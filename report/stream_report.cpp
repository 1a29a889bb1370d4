/*
 * Writes the shared report header and per-record blocks directly to the caller's stream. A short
 * fwrite becomes an error message, and no file is opened or closed here.
 */
#include "report/stream_report.h"

#include "report/telemetry_report.h"

namespace korvan {

bool StreamReport::StartReport(const std::string&, std::string& error) { return Write(ReportHeader(), error); }

bool StreamReport::AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) {
  return Write(ReportBlock(channels_, record, lastTimeText), error);
}

bool StreamReport::Write(const std::string& text, std::string& error) {
  if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return true;
  error = "cannot write the report to standard output";
  return false;
}

}  // namespace korvan
