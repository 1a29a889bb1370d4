#pragma once
// The plain-text telemetry report written next to the log during a pass.

#include <string>
#include <string_view>

#include "decode/channels.h"
#include "decode/frame_store.h"
#include "decode/report_sink.h"

namespace korvan {

inline constexpr std::string_view kReportTitle = "KORVAN Telemetry Decoder";
inline constexpr std::string_view kReportNotice = "Open decoder for KORVAN-1";  // 25 characters

// The log path with the last extension of its file name replaced by ".tlm"; the directory
// part is never changed. A name without "." (or whose only "." starts it: ".kss") gets ".tlm"
// appended.
std::string DeriveReportPath(const std::string& logPath);

// Header and block exactly as written to the file (CR LF line ends, raw bytes).
std::string ReportHeader();
std::string ReportBlock(const ChannelTable& channels, const TelemetryFrame& record, std::string_view lastTimeText);

class TelemetryReport : public ReportSink {
 public:
  // channels must outlive the report.
  explicit TelemetryReport(const ChannelTable& channels) : channels_(channels) {}

  bool ReportSwitchOn() const override { return switchOn_; }
  void ToggleReportSwitch() { switchOn_ = !switchOn_; }
  void SetReportSwitch(bool on) { switchOn_ = on; }

  // Writes the report to path instead of next to the log; empty restores the default.
  void SetPathOverride(std::string path) { pathOverride_ = std::move(path); }
  // The report of the latest pass that started one; empty before any.
  const std::string& ReportPath() const { return reportPath_; }

  // Refuses (and leaves every file alone) when the report would be the log itself.
  bool StartReport(const std::string& logPath, std::string& error) override;
  // Opens, appends one block and closes again, so the file is complete after every block.
  bool AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) override;

 private:
  const ChannelTable& channels_;
  bool switchOn_ = true;
  std::string pathOverride_;
  std::string reportPath_;
};

}  // namespace korvan
