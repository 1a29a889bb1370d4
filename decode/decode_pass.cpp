#include "decode/decode_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "decode/address.h"
#include "decode/file_io.h"
#include "decode/reception_time.h"
#include "decode/satellite_time.h"
#include "decode/telemetry.h"

namespace korvan {

DecodePass::DecodePass(DecoderState& state, Display& display, ReportSink* report)
    : state_(state), display_(display), report_(report) {}

void DecodePass::Begin(const std::string& logPath, std::optional<KissMode> mode) {
  if (report_ != nullptr && report_->ReportSwitchOn()) {
    reportStarted_ = report_->StartReport(logPath, reportError_);
  }
  state_.Frames.BeginPass();
  state_.Reader.BeginPass(mode.value_or(KissModeForPath(logPath)));
}

std::string_view DecodePass::Sub(int p, int n) const {
  if (p < 1 || static_cast<std::size_t>(p) > lastTimeText_.size()) return {};
  return std::string_view(lastTimeText_).substr(static_cast<std::size_t>(p) - 1, static_cast<std::size_t>(n));
}

namespace {

// text == name for a constant name: its length is known, so the bytes compare as a word or two.
inline bool Is(std::string_view text, std::string_view name) {
  return text.size() == name.size() && std::memcmp(text.data(), name.data(), name.size()) == 0;
}

// The address field at a fixed position: its eight bytes always lie inside the buffer.
template <int kFirst>
std::string_view AddressText(const KissReader& reader, char (&out)[kAddressTextMax]) {
  static_assert(kFirst >= 1 && kFirst + 7 <= kFrameBufferSize);
  const auto* field = reinterpret_cast<const std::uint8_t*>(reader.Text(kFirst, kFirst + 7).data());
  return {out, static_cast<std::size_t>(WriteFieldText(field, out))};
}

}  // namespace

void DecodePass::OnFrame(const KissReader& reader, bool endedByEof) {
  // A timestamp frame is dispatched like any other frame; it also dates the frame after it.
  const bool timestamp = IsTimestampFrame(reader);
  const std::int64_t receptionTime = nextReceptionTime_;
  nextReceptionTime_ = timestamp ? TimestampOf(reader) : kUnknownReceptionTime;
  if (timestamp) {
    ++stats_.timestampFrames;
  } else {
    ++stats_.framesRead;
  }
  // Every frame is decoded, so the addresses are texts on the stack, and the
  // destination matters only for the satellite's frames.
  char sourceText[kAddressTextMax];
  const std::string_view source = AddressText<kSourceAddress>(reader, sourceText);
  display_.ShowSource(source);

  if (Is(source, kSatellite)) {
    ++stats_.satelliteFrames;
    char destinationText[kAddressTextMax];
    const std::string_view destination = AddressText<kDestinationAddress>(reader, destinationText);
    if (Is(destination, kTelemetryDestination)) {
      HandleTelemetry(reader, receptionTime, endedByEof);
    } else if (Is(destination, kTimeDestination)) {
      HandleTime(reader);
    } else if (Is(destination, kBulletinDestinations[0]) || Is(destination, kBulletinDestinations[1])) {
      std::string text(reader.Text(kInformationField, reader.FrameEnd()));
      text.push_back('\n');
      ++stats_.bulletins;
      display_.AppendBulletinText(text, kBlack);
    }
  }
  display_.PumpEvents();
}

void DecodePass::HandleTime(const KissReader& reader) {
  ++stats_.timeFrames;
  lastTimeText_ = reader.Text(kTimeTextFirst, kTimeTextLast);
  const auto mark = lastTimeText_.find(kTimeMark);
  timeMarkPos_ = mark == std::string::npos ? 0 : static_cast<int>(mark) + 1;
  satelliteTime_ = clock_.Parse(lastTimeText_, mark);

  // At most 16 bytes: on the stack, as this runs for every time frame.
  char date[16];
  const std::string_view day = Sub(timeMarkPos_ + kDateOffset, kDateLength),
                         year = Sub(timeMarkPos_ + kYearOffset, kYearLength);
  char* end = std::copy(day.begin(), day.end(), date);
  *end++ = ',';
  *end++ = ' ';
  end = std::copy(year.begin(), year.end(), end);
  display_.ShowDate(std::string_view(date, static_cast<std::size_t>(end - date)));
  display_.ShowTime(Sub(timeMarkPos_ + kClockOffset, kClockLength));
  display_.ShowLeadText(Sub(1, 30));
  display_.ClockTextReceived(lastTimeText_);
}

void DecodePass::HandleTelemetry(const KissReader& reader, std::int64_t receptionTime, bool endedByEof) {
  ++stats_.telemetryFrames;
  TelemetryFrame& record = state_.Frames.Next();
  record.time = Sub(timeMarkPos_ + kClockOffset, kClockLength);
  record.satelliteTime = satelliteTime_;
  record.receptionTime = receptionTime;
  ReadReadings(reader, record.raw);
  record.cut = endedByEof && reader.FrameEnd() < LastReadingPosition();

  // Blocks go only to the report this pass started, and stop at its first failure.
  if (reportStarted_ && reportError_.empty() && report_->ReportSwitchOn()) {
    report_->AppendReportBlock(record, lastTimeText_, reportError_);
  }
  display_.TelemetryStored(state_.Frames.FrameCount());
}

namespace {

class LogFile {
 public:
  // O_NONBLOCK: opening a named pipe must not wait for a writer when it is refused below.
  LogFile(const std::string& path, bool nonBlocking)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0))) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

PassResult DecodeLogFile(DecoderState& state, Display& display, ReportSink* report, const std::string& path,
                         LogKinds kinds, std::optional<KissMode> mode) {
  PassResult result;
  LogFile log(path, kinds == LogKinds::RegularFilesOnly);
  if (log.fd() < 0) {
    result.logError = DescribeFileError("Cannot open log file", path, errno);
    return result;
  }
  struct stat info {};
  if (::fstat(log.fd(), &info) != 0) {
    result.logError = DescribeFileError("Cannot open log file", path, errno);
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.logError = DescribeFileError("Cannot open log file", path, EISDIR);
    return result;
  }
  // A pipe or device may never end (or never start): a log is a file that was written.
  if (!S_ISREG(info.st_mode) && kinds == LogKinds::RegularFilesOnly) {
    result.logError = "Cannot open log file '" + path + "': not a regular file";
    return result;
  }
  return DecodeLogStream(state, display, report, log.fd(), path, mode);
}

PassResult DecodeLogStream(DecoderState& state, Display& display, ReportSink* report, int fd, const std::string& path,
                           std::optional<KissMode> mode) {
  PassResult result;
  result.logOpened = true;

  DecodePass pass(state, display, report);
  pass.Begin(path, mode);
  result.mode = pass.Mode();
  display.SetWaitCursor(true);

  std::vector<std::uint8_t> block(256 * 1024);
  for (;;) {
    if (display.StopRequested()) {
      result.stopped = true;
      break;
    }
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      result.logError = DescribeFileError("Error reading log file", path, errno);
      break;
    }
    if (got == 0) break;
    display.LogBytesRead(std::span(block.data(), static_cast<std::size_t>(got)));
    pass.Feed(std::span(block.data(), static_cast<std::size_t>(got)));
  }
  if (!result.stopped) pass.Finish();

  result.reportStarted = pass.ReportStarted();
  result.reportError = pass.ReportError();
  result.stats = pass.Stats();
  display.FinishPass();
  return result;
}

}  // namespace korvan
