#include "cli/live_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "archive/import.h"
#include "cli/csv_export.h"
#include "cli/decode_command.h"
#include "cli/kiss_tcp_client.h"
#include "decode/cp1252.h"
#include "decode/endpoint.h"
#include "decode/held_output.h"
#include "decode/live_session.h"
#include "decode/satellite_time.h"
#include "decode/value_text.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

// Channels worth a glance while a pass comes in: receiver temperature, battery 1, array, bus, transmitter.
constexpr int kKeyChannels[] = {20, 22, 30, 31, 50};

class LiveDisplay : public QuietDisplay {
 public:
  LiveDisplay(const DecoderState& state, HeldOutput& out, bool quiet, HeldOutput& csv, HeldOutput& bulletins)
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
    line += "  ";
    if (record.satelliteTime) {
      AppendIsoTime(line, *record.satelliteTime);
    } else {
      line += "----------T--:--:--Z";
    }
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
    out_.Write(line);
  }

 private:
  const DecoderState& state_;
  HeldOutput& out_;
  bool quiet_;
  HeldOutput& csv_;
  HeldOutput& bulletins_;
  std::string row_;
};

// The timestamp frames this program put in, after the count of all timestamp frames.
std::string StampsText(std::int64_t added) {
  if (added == 0) return {};
  return " (" + std::to_string(added) + " of them" + " added from this computer's clock)";
}

}  // namespace

int RunLive(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested) {
  std::fflush(out);
  std::fflush(err);
  // Standard output and error are written only as far as they take bytes at once, so a
  // terminal or pipe that nobody reads cannot keep a stop request waiting.
  HeldOutput errors("standard error", 1u << 20);
  errors.Borrow(::fileno(err), "standard error");
  HeldOutput lines("standard output", 1u << 20);
  lines.Borrow(::fileno(out), "standard output");
  auto tell = [&](const std::string& message) { errors.Write("korvan-decode: " + message + "\n"); };
  // On the way out: what standard error takes within a moment.
  auto finish = [&](int status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    errors.Drain([&] { return std::chrono::steady_clock::now() >= until; });
    return status;
  };

  const EndpointParse parsed = ParseEndpoint(options.kissTcp);
  if (!parsed.ok) {
    tell("--kiss-tcp: " + parsed.error);
    return finish(kExitUsage);
  }
  const Endpoint& endpoint = parsed.endpoint;

  bool sessionEnded = false;  // the recording gave up: nothing more can be recorded
  TcpClientHooks hooks;
  hooks.stopRequested = [&] { return sessionEnded || stopRequested(); };

  // A name that does not resolve is a mistake to fix, not a network to wait for; nothing
  // is written before it is known.
  std::optional<Resolution> first = ResolveOrStop(endpoint, hooks);
  if (!first) {
    tell("stopped before '" + endpoint.host + "' was resolved; nothing was recorded");
    return finish(kExitOk);
  }
  if (first->addresses.empty()) {
    tell("cannot resolve '" + endpoint.host + "': " + first->error);
    return finish(kExitUsage);
  }

  struct stat existing {};
  if (!options.append && ::stat(options.recordPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      existing.st_size > 0) {
    tell("the recording '" + options.recordPath + "' already holds " + std::to_string(existing.st_size) +
         " bytes; choose a new file, or add to it with --append");
    return finish(kExitUsage);
  }

  // The archive is checked first: a bad one stops the session before anything is written.
  std::unique_ptr<archive::Archive> store;
  if (options.Archive()) {
    try {
      store = std::make_unique<archive::Archive>(options.archivePath);
    } catch (const archive::ArchiveError& e) {
      tell(e.what());
      return finish(kExitFailed);
    }
  }

  DecoderState state;
  TelemetryReport report(state.Channels);
  report.SetPathOverride(options.reportPath);
  HeldOutput csv("CSV file"), bulletins("bulletin file");
  std::string error;
  if (!options.csvPath.empty() && !csv.Open(options.csvPath, HeldOutput::Mode::Replace, error)) {
    tell(error);
    return finish(kExitFailed);
  }
  if (!options.bulletinsPath.empty() && !bulletins.Open(options.bulletinsPath, HeldOutput::Mode::Replace, error)) {
    tell(error);
    return finish(kExitFailed);
  }
  if (csv.IsOpen()) csv.Write(CsvHeader(state.Channels));

  LiveDisplay display(state, lines, options.quiet, csv, bulletins);
  std::optional<archive::LiveArchive> archived;
  std::optional<archive::ArchiveDisplay> archiveDisplay;
  if (store) {
    archived.emplace(*store, options.recordPath, options.station);
    archiveDisplay.emplace(display, state.Frames, archived->Writer(), archive::SystemReceptionClock);
  }
  LiveSession session(state, archiveDisplay ? static_cast<Display&>(*archiveDisplay) : display,
                      options.noReport ? nullptr : &report);
  if (!session.Start(options.recordPath, error, options.append) || (archived && !archived->Begin(error))) {
    tell(error);
    return finish(kExitFailed);
  }
  bool ok = true;
  auto problem = [&](const std::string& message) {
    if (message.empty()) return;
    tell(message);
    ok = false;
  };
  bool reportToldOnce = false;
  bool linesToldOnce = false;
  // Every output's news as soon as it happens: a full disk is told when it fills up.
  auto checkOutputs = [&] {
    if (!reportToldOnce && !session.Pass().ReportError().empty()) {
      reportToldOnce = true;
      problem(session.Pass().ReportError());
    }
    problem(csv.TakeNews());
    problem(bulletins.TakeNews());
    lines.TakeNews();
    if (lines.Failed() && !linesToldOnce) {
      linesToldOnce = true;
      tell(lines.ReaderGone() ? "standard output was closed; frame lines are no longer printed, the recording goes on"
                              : "standard output is not being read; frame lines are no longer printed, the "
                                "recording goes on");
    }
    if (session.RecordingLost() && !sessionEnded) {
      sessionEnded = true;
      ok = false;
      tell("the session ends here, since the recording cannot keep up with the stream");
    }
  };
  checkOutputs();

  bool archiveToldOnce = false;
  // Asked at least every 200 ms: frames reach the archive within about a second, also when
  // no more bytes come.
  auto flushArchive = [&](bool force) {
    if (archived && !archived->Flush(force, error) && !archiveToldOnce) {
      archiveToldOnce = true;
      problem(error);
    }
  };
  hooks.stopRequested = [&] {
    flushArchive(false);
    return sessionEnded || stopRequested();
  };
  std::int64_t received = 0;
  hooks.bytes = [&](std::span<const std::uint8_t> bytes) {
    received += static_cast<std::int64_t>(bytes.size());
    if (sessionEnded) return;
    std::string news;
    if (!session.Receive(bytes, news)) problem(news);
    checkOutputs();
  };
  hooks.state = [&](const std::string& text) {
    if (!options.quiet) tell(text);
  };
  hooks.idle = [&] {
    std::string news;
    if (!session.RetryRecording(news)) problem(news);
    csv.Retry();
    bulletins.Retry();
    lines.Retry();
    errors.Retry();
    checkOutputs();
  };
  RunKissTcpClient(endpoint, hooks, std::chrono::seconds(options.retrySeconds), std::move(first));

  // Held-back bytes get a moment to go out; whatever then remains is told, not waited for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  const auto giveUp = [&] { return std::chrono::steady_clock::now() >= until; };
  session.Stop(giveUp);
  flushArchive(true);
  csv.Drain(giveUp);
  bulletins.Drain(giveUp);
  lines.Drain(giveUp);
  std::string news;
  problem(session.RetryRecording(news) ? std::string() : news);
  checkOutputs();
  const std::pair<const HeldOutput*, const char*> files[] = {
      {&session.Record(), "recording"}, {&csv, "CSV file"}, {&bulletins, "bulletin file"}};
  for (const auto& [output, what] : files) {
    if (output->BytesHeld() > 0) {
      problem(std::string("the ") + what + " '" + output->Path() + "' lacks its last " +
              std::to_string(output->BytesHeld()) + " bytes, which it did not take in time");
    }
  }
  if (lines.BytesHeld() > 0 && !lines.Failed()) {
    tell(std::to_string(lines.BytesHeld()) +
         " bytes of frame lines were not printed: standard output is not being read");
  }

  if (!options.quiet) {
    const PassStats& s = session.Pass().Stats();
    const std::string reportText = options.noReport                        ? "no report"
                                   : !session.Pass().ReportError().empty() ? "report failed"
                                                                           : "report " + report.ReportPath();
    tell(std::to_string(received) + " bytes received, " + std::to_string(session.Record().BytesWritten()) +
         " bytes recorded in " + options.recordPath + ", read as " + std::string(KissModeName(session.Pass().Mode())) +
         ": " + PassCounts(s, state.Frames.FrameCount()) + StampsText(session.StampsAdded()) + ", " + reportText);
  }
  return finish(ok ? kExitOk : kExitFailed);
}

}  // namespace korvan::cli
