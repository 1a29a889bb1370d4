#include "cli/live_command.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/csv_export.h"
#include "cli/decode_command.h"
#include "cli/kiss_tcp_client.h"
#include "decode/cp1252.h"
#include "decode/live_session.h"
#include "decode/value_text.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

// Channels worth a glance while a pass comes in: receiver temperature, battery 1, array, bus, transmitter.
constexpr int kKeyChannels[] = {20, 22, 30, 31, 50};

// An output file that grows as the stream comes in: flushed after every write so a
// reader (or a crash) sees everything received so far.
class GrowingFile {
 public:
  ~GrowingFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) error = "cannot write '" + path + "': " + std::strerror(errno);
    path_ = path;
    return file_ != nullptr;
  }
  bool Write(std::string_view bytes) {
    if (file_ == nullptr || failed_) return false;
    failed_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0;
    return !failed_;
  }
  bool IsOpen() const { return file_ != nullptr; }
  bool Failed() const { return failed_; }
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

class LiveDisplay : public QuietDisplay {
 public:
  LiveDisplay(const DecoderState& state, std::FILE* out, bool quiet, GrowingFile& csv, GrowingFile& bulletins)
      : state_(state), out_(out), quiet_(quiet), csv_(csv), bulletins_(bulletins) {}

  void AppendBulletinText(std::string_view text, Rgb) override { bulletins_.Write(text); }

  void TelemetryStored(int n) override {
    const TelemetryFrame& record = state_.Frames(n);
    if (csv_.IsOpen()) {
      row_.clear();
      AppendCsvRow(row_, n, record);
      csv_.Write(row_);
    }
    if (quiet_) return;
    std::string line(1, '#');
    line += std::to_string(n);
    line += "  ";
    line += record.time.empty() ? std::string("--:--:--") : Cp1252ToPrintableUtf8(record.time);
    for (int k : kKeyChannels) {
      const ChannelInfo& channel = state_.Channels[static_cast<std::size_t>(k)];
      line += "  ";
      line += Cp1252ToUtf8(channel.name.substr(0, channel.name.find_last_not_of(' ') + 1));
      line += ' ';
      line += ValueText(record.values[static_cast<std::size_t>(k)]);
      if (!channel.unit.empty()) {
        line += ' ';
        AppendCp1252AsUtf8(line, channel.unit);
      }
    }
    line += '\n';
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }

 private:
  const DecoderState& state_;
  std::FILE* out_;
  bool quiet_;
  GrowingFile& csv_;
  GrowingFile& bulletins_;
  std::string row_;
};

}  // namespace

int RunLive(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested) {
  const auto endpoint = ParseEndpoint(options.kissTcp);
  if (!endpoint) {
    std::fprintf(err, "korvan-decode: --kiss-tcp needs HOST:PORT\n");
    return kExitUsage;
  }

  DecoderState state;
  TelemetryReport report(state.Channels);
  report.SetPathOverride(options.reportPath);
  GrowingFile csv, bulletins;
  std::string error;
  if (!options.csvPath.empty() && !csv.Open(options.csvPath, error)) {
    std::fprintf(err, "korvan-decode: %s\n", error.c_str());
    return kExitFailed;
  }
  if (!options.bulletinsPath.empty() && !bulletins.Open(options.bulletinsPath, error)) {
    std::fprintf(err, "korvan-decode: %s\n", error.c_str());
    return kExitFailed;
  }
  if (csv.IsOpen()) csv.Write(CsvHeader(state.Channels));

  LiveDisplay display(state, out, options.quiet, csv, bulletins);
  LiveSession session(state, display, options.noReport ? nullptr : &report);
  if (!session.Start(options.recordPath, error)) {
    std::fprintf(err, "korvan-decode: %s\n", error.c_str());
    return kExitFailed;
  }
  bool ok = true;
  auto reportProblem = [&](const std::string& message) {
    std::fprintf(err, "korvan-decode: %s\n", message.c_str());
    ok = false;
  };
  bool reportToldOnce = false;
  auto checkReport = [&] {
    if (!reportToldOnce && !session.Pass().ReportError().empty()) {
      reportToldOnce = true;
      reportProblem(session.Pass().ReportError());
    }
  };
  checkReport();

  bool recordingToldOnce = false;
  TcpClientHooks hooks;
  hooks.stopRequested = stopRequested;
  hooks.bytes = [&](std::span<const std::uint8_t> bytes) {
    std::string recordError;
    if (!session.Receive(bytes, recordError) && !recordingToldOnce) {
      recordingToldOnce = true;
      reportProblem(recordError);
    }
    checkReport();
  };
  hooks.state = [&](const std::string& text) {
    if (!options.quiet) std::fprintf(err, "korvan-decode: %s\n", text.c_str());
  };
  RunKissTcpClient(*endpoint, hooks, std::chrono::seconds(options.retrySeconds));

  session.Stop();
  checkReport();
  if (csv.Failed()) reportProblem("cannot write the CSV file '" + csv.Path() + "'");
  if (bulletins.Failed()) reportProblem("cannot write the bulletin file '" + bulletins.Path() + "'");

  if (!options.quiet) {
    const PassStats& s = session.Pass().Stats();
    const std::string reportText = options.noReport                        ? "no report"
                                   : !session.Pass().ReportError().empty() ? "report failed"
                                                                           : "report " + report.ReportPath();
    std::fprintf(err,
                 "korvan-decode: %lld bytes recorded in %s, %lld frames read, %d telemetry frames stored, %d time "
                 "frames, %d bulletins, %s\n",
                 static_cast<long long>(session.Record().BytesWritten()), options.recordPath.c_str(),
                 static_cast<long long>(s.framesRead), state.Frames.FrameCount(), s.timeFrames, s.bulletins,
                 reportText.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace korvan::cli
