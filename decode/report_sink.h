#pragma once
// The decode pass writes its report through this; report/ implements it.

#include <string>
#include <string_view>

#include "decode/frame_store.h"

namespace korvan {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // The report switch, asked afresh at each use.
  virtual bool ReportSwitchOn() const = 0;
  // Creates (or empties) the report for the log at logPath and writes its header.
  // False, with a message for the user in error, when it cannot.
  virtual bool StartReport(const std::string& logPath, std::string& error) = 0;
  // Appends one block to the report StartReport opened; false with a message when it cannot.
  virtual bool AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) = 0;
};

}  // namespace korvan
