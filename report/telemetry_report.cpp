/*
 * Builds the plain-text report, made of a header and one block per record with CR LF line ends,
 * and writes it to a file. StartReport chooses the path, refuses the log itself, and truncates the
 * file down to the header. Each AppendReportBlock reopens that same path for appending and closes
 * it again. reportPath_ is the state shared between the two calls, so StartReport must run before
 * any block is appended.
 */
#include "report/telemetry_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "decode/file_io.h"
#include "decode/value_text.h"

namespace korvan {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

void Line(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

// Writes all of data to a file opened with flags; false with errno set when it cannot.
bool WriteFile(const std::string& path, int flags, std::string_view data) {
  // The mode 0644 applies only when O_CREAT actually creates the file.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (WriteAll(fd, data) != data.size()) {
    // errno is saved across close, so the caller's message reports the write failure rather than
    // any error from close.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // A failing close also counts as a failed write.
  return ::close(fd) == 0;
}

}  // namespace

std::string DeriveReportPath(const std::string& logPath) {
  const auto slash = logPath.find_last_of('/');
  // Examples: "/d/.kss" has nameStart 3 and its dot also at 3, so it becomes "/d/.kss.tlm". In
  // "a.b/log", the dot comes before nameStart, so the result is "a.b/log.tlm".
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Only the last extension goes, so that "K1.0503.kss" and "K1.0504.kss" keep reports of their
  // own; a dot that starts the name makes it hidden and is no extension separator.
  const auto dot = logPath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  return (hasExtension ? logPath.substr(0, dot) : logPath) + ".tlm";
}

std::string ReportHeader() {
  std::string out;
  std::string title(kReportTitle);
  title += "   ";
  title += kReportNotice;
  Line(out, title);
  Line(out, std::string(54, '='));
  Line(out, "");
  return out;
}

std::string ReportBlock(const ChannelTable& channels, const TelemetryFrame& record, std::string_view lastTimeText) {
  std::string out;
  // This is only a capacity guess. The string still grows if the channel names or values turn out
  // longer.
  out.reserve(64 * 40 + lastTimeText.size());
  Line(out, "");
  Line(out, lastTimeText);
  Line(out, std::string(72, '-'));
  char value[32];
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    out += channels[i].name;
    out += ":  ";
    // WriteValueText fills the 32-byte buffer and returns the number of bytes used.
    out.append(value, WriteValueText(record.values[i], value));
    out += ' ';
    out += channels[i].unit;
    out += kLineEnd;
  }
  Line(out, "");
  return out;
}

bool TelemetryReport::StartReport(const std::string& logPath, std::string& error) {
  const std::string path = pathOverride_.empty() ? DeriveReportPath(logPath) : pathOverride_;
  // This check runs before any open, so O_TRUNC can never empty the log.
  if (SameFile(path, logPath)) {
    error = "The report '" + path + "' would be the log itself; no report was written.";
    return false;
  }
  // The path is recorded before the header is written, so ReportPath names it even when that write
  // fails.
  reportPath_ = path;
  if (!WriteFile(path, O_CREAT | O_TRUNC, ReportHeader())) {
    error = DescribeFileError("Cannot write the report", path, errno);
    return false;
  }
  return true;
}

bool TelemetryReport::AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText,
                                        std::string& error) {
  if (!WriteFile(reportPath_, O_CREAT | O_APPEND, ReportBlock(channels_, record, lastTimeText))) {
    error = DescribeFileError("Cannot append to the report", reportPath_, errno);
    return false;
  }
  return true;
}

}  // namespace korvan
