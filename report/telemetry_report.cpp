#include "report/telemetry_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "decode/value_text.h"

namespace korvan {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

void Line(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

// Writes all of data to a file opened with flags; false with errno set when it cannot.
bool WriteFile(const std::string& path, int flags, std::string_view data) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

}  // namespace

std::string DeriveReportPath(const std::string& logPath) {
  const auto slash = logPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = logPath.find('.', nameStart);
  return logPath.substr(0, dot) + ".tlm";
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
  out.reserve(64 * 40 + lastTimeText.size());
  Line(out, "");
  Line(out, lastTimeText);
  Line(out, std::string(72, '-'));
  char value[32];
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    out += channels[i].name;
    out += ":  ";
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
  if (SameFile(path, logPath)) {
    error = "The report '" + path + "' would be the log itself; no report was written.";
    return false;
  }
  reportPath_ = path;
  if (!WriteFile(path, O_CREAT | O_TRUNC, ReportHeader())) {
    error = Describe("Cannot write the report", path, errno);
    return false;
  }
  return true;
}

bool TelemetryReport::AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText,
                                        std::string& error) {
  if (!WriteFile(reportPath_, O_CREAT | O_APPEND, ReportBlock(channels_, record, lastTimeText))) {
    error = Describe("Cannot append to the report", reportPath_, errno);
    return false;
  }
  return true;
}

}  // namespace korvan
