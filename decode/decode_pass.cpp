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
// The most one read asks for: larger reads cost no less per byte.
constexpr std::size_t kBlockBytes = 256 * 1024;
}  // namespace

LogPass::LogPass(DecoderState& state, Display& display, ReportSink* report, const std::string& path, LogKinds kinds,
                 std::optional<KissMode> mode)
    : state_(state), display_(display), report_(report), name_(path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer when it is refused below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (kinds == LogKinds::RegularFilesOnly ? O_NONBLOCK : 0));
  if (fd_ < 0) {
    result_.logError = DescribeFileError("Cannot open log file", path, errno);
    return;
  }
  ownsFd_ = true;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    result_.logError = DescribeFileError("Cannot open log file", path, errno);
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    result_.logError = DescribeFileError("Cannot open log file", path, EISDIR);
    return;
  }
  // A pipe or device may never end (or never start): a log is a file that was written.
  if (!S_ISREG(info.st_mode) && kinds == LogKinds::RegularFilesOnly) {
    result_.logError = "Cannot open log file '" + path + "': not a regular file";
    return;
  }
  Begin(path, mode);
}

LogPass::LogPass(DecoderState& state, Display& display, ReportSink* report, int fd, const std::string& name,
                 std::optional<KissMode> mode)
    : state_(state), display_(display), report_(report), name_(name), fd_(fd) {
  Begin(name, mode);
}

LogPass::~LogPass() {
  if (ownsFd_) ::close(fd_);
}

void LogPass::Begin(const std::string& name, std::optional<KissMode> mode) {
  result_.logOpened = true;
  pass_.emplace(state_, display_, report_);
  pass_->Begin(name, mode);
  result_.mode = pass_->Mode();
  display_.SetWaitCursor(true);
  block_.resize(kBlockBytes);
}

bool LogPass::Step(std::size_t maxBytes) {
  if (!pass_ || ended_) return false;
  if (blockStart_ == blockEnd_) {
    // A read fills the whole block, however small the steps: a system call per small step
    // costs more than the decoding of its bytes.
    const ssize_t got = ::read(fd_, block_.data(), block_.size());
    if (got < 0) {
      // A signal (Ctrl+C, say) broke the read: back to the caller, who asks whether to stop.
      if (errno == EINTR) return true;
      result_.logError = DescribeFileError("Error reading log file", name_, errno);
      ended_ = true;
      return false;
    }
    if (got == 0) {
      ended_ = true;
      return false;
    }
    blockStart_ = 0;
    blockEnd_ = static_cast<std::size_t>(got);
  }
  const std::size_t count = std::min(std::max<std::size_t>(maxBytes, 1), blockEnd_ - blockStart_);
  const std::span<const std::uint8_t> bytes(block_.data() + blockStart_, count);
  blockStart_ += count;
  display_.LogBytesRead(bytes);
  pass_->Feed(bytes);
  return true;
}

PassResult LogPass::Finish(bool stopped) {
  if (!pass_) return result_;
  result_.stopped = stopped;
  if (!stopped) pass_->Finish();
  result_.reportStarted = pass_->ReportStarted();
  result_.reportError = pass_->ReportError();
  result_.stats = pass_->Stats();
  display_.FinishPass();
  return result_;
}

PassResult DecodeLogFile(DecoderState& state, Display& display, ReportSink* report, const std::string& path,
                         LogKinds kinds, std::optional<KissMode> mode) {
  LogPass pass(state, display, report, path, kinds, mode);
  if (!pass.Opened()) return pass.Finish();
  bool stopped = false;
  while (!(stopped = display.StopRequested()) && pass.Step(kBlockBytes)) {
  }
  return pass.Finish(stopped);
}

PassResult DecodeLogStream(DecoderState& state, Display& display, ReportSink* report, int fd, const std::string& path,
                           std::optional<KissMode> mode) {
  LogPass pass(state, display, report, fd, path, mode);
  bool stopped = false;
  while (!(stopped = display.StopRequested()) && pass.Step(kBlockBytes)) {
  }
  return pass.Finish(stopped);
}

}  // namespace korvan
