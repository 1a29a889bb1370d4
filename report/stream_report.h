#pragma once
// The telemetry report written to a stream (standard output) as the pass goes: the same bytes
// as the report file, header first, one block per telemetry record.

#include <cstdio>
#include <string>
#include <string_view>

#include "decode/channels.h"
#include "decode/report_sink.h"

namespace korvan {

class StreamReport : public ReportSink {
 public:
  // channels must outlive the report; file stays the caller's.
  StreamReport(const ChannelTable& channels, std::FILE* file) : channels_(channels), file_(file) {}
  bool ReportSwitchOn() const override { return true; }
  // The header; the log's path plays no part. A failed write says so in error.
  bool StartReport(const std::string& logPath, std::string& error) override;
  bool AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) override;

 private:
  bool Write(const std::string& text, std::string& error);
  const ChannelTable& channels_;
  std::FILE* file_;
};

}  // namespace korvan
