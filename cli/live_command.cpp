#include "cli/live_command.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "archive/import.h"
#include "cli/decode_command.h"
#include "cli/forwarder.h"
#include "cli/kiss_serial_client.h"
#include "cli/kiss_tcp_client.h"
#include "cli/messages.h"
#include "decode/address.h"
#include "decode/cp1252.h"
#include "decode/endpoint.h"
#include "decode/frame_merge.h"
#include "decode/held_output.h"
#include "decode/kiss_server.h"
#include "decode/live_session.h"
#include "decode/reception_stamp.h"
#include "decode/satellite_time.h"
#include "decode/value_text.h"
#include "report/csv_export.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

// Channels worth a glance while a pass comes in: receiver temperature, battery 1, array, bus, transmitter.
constexpr int kKeyChannels[] = {20, 22, 30, 31, 50};

class LiveDisplay : public QuietDisplay {
 public:
  LiveDisplay(const DecoderState& state, HeldOutput& out, bool quiet, HeldOutput& csv, HeldOutput& bulletins)
      : state_(state), out_(out), quiet_(quiet), csv_(csv), bulletins_(bulletins) {}

  // With several sources: where the frames now being decoded came from (its name for the
  // frame lines, its recording for the CSV's log column).
  void SetSource(const std::string* name, const std::string* recording) {
    sourceName_ = name;
    sourceRecording_ = recording;
  }

  void AppendBulletinText(std::string_view text, Rgb) override { bulletins_.Write(text); }

  void TelemetryStored(int n) override {
    const TelemetryFrame& record = state_.Frames(n);
    if (csv_.IsOpen()) {
      row_.clear();
      if (sourceRecording_ != nullptr) {
        AppendCsvField(row_, *sourceRecording_);
        row_ += ',';
      }
      AppendCsvRow(row_, n, record);
      csv_.Write(row_);
    }
    if (quiet_) return;
    std::string line(1, '#');
    line += std::to_string(n);
    if (sourceName_ != nullptr) line += "  [" + *sourceName_ + "]";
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
  const std::string* sourceName_ = nullptr;
  const std::string* sourceRecording_ = nullptr;
};

// The timestamp frames this program put in, after the count of all timestamp frames.
std::string StampsText(std::int64_t added) {
  if (added == 0) return {};
  return " (" + std::to_string(added) + " of them added from this computer's clock)";
}

// Standard output and error, written only as far as they take bytes at once, so a terminal
// or pipe that nobody reads cannot keep a stop request waiting.
class Console {
 public:
  Console(std::FILE* out, std::FILE* err) {
    std::fflush(out);
    std::fflush(err);
    errors_.Borrow(::fileno(err), "standard error");
    lines_.Borrow(::fileno(out), "standard output");
  }
  void Tell(const std::string& message) { errors_.Write(Line(InOurVoice(message))); }
  // On the way out: what standard error takes within a moment.
  int Finish(int status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    errors_.Drain([&] { return std::chrono::steady_clock::now() >= until; });
    return status;
  }
  HeldOutput& Lines() { return lines_; }
  HeldOutput& Errors() { return errors_; }

 private:
  HeldOutput errors_{"standard error", 1u << 20};
  HeldOutput lines_{"standard output", 1u << 20};
};

// Where the bytes come from: a KISS TCP server, resolved before anything is written, or a
// serial device.
struct Source {
  std::optional<Endpoint> tcp;
  std::optional<Resolution> firstResolution;
  SerialDevice serial;
};

// The source made ready, or the exit status when it cannot be.
std::variant<Source, int> PrepareSource(const Options::LiveSource& given, const TcpClientHooks& hooks,
                                        Console& console) {
  Source source;
  if (given.serial) {
    const SerialDeviceParse parsed = ParseSerialDevice(given.text);
    if (!parsed.ok) {
      console.Tell("--kiss-serial: " + parsed.error);
      return kExitUsage;
    }
    source.serial = parsed.device;
    return source;
  }
  const EndpointParse parsed = ParseEndpoint(given.text);
  if (!parsed.ok) {
    console.Tell("--kiss-tcp: " + parsed.error);
    return kExitUsage;
  }
  source.tcp = parsed.endpoint;
  // A name that does not resolve is a mistake to fix, not a network to wait for; nothing
  // is written before it is known.
  source.firstResolution = ResolveOrStop(parsed.endpoint, hooks);
  if (!source.firstResolution) {
    console.Tell("stopped before '" + parsed.endpoint.host + "' was resolved; nothing was recorded");
    return kExitOk;
  }
  if (source.firstResolution->addresses.empty()) {
    console.Tell("cannot resolve '" + parsed.endpoint.host + "': " + source.firstResolution->error);
    return kExitUsage;
  }
  return source;
}

std::string SourceName(const Source& source) { return source.tcp ? FormatEndpoint(*source.tcp) : source.serial.path; }

void RunSource(Source& source, const TcpClientHooks& hooks, std::chrono::seconds retry) {
  if (source.tcp) {
    RunKissTcpClient(*source.tcp, hooks, retry, std::move(source.firstResolution));
  } else {
    RunKissSerialClient(source.serial, hooks, retry);
  }
}

// An earlier session's recording is kept: a file pass over it would cover both.
std::string RefusedRecording(const Options& options) {
  struct stat existing {};
  if (!options.append && ::stat(options.recordPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      existing.st_size > 0) {
    return "the recording '" + options.recordPath + "' already holds " + std::to_string(existing.st_size) +
           " bytes; choose a new file, or add to it with --append";
  }
  return {};
}

// The CSV and bulletin files of a session, opened before the first byte arrives.
struct SessionFiles {
  HeldOutput csv{"CSV file"};
  HeldOutput bulletins{"bulletin file"};

  // With a first column "log" naming the recording a row's frame came from (several sources).
  bool Open(const Options& options, const ChannelTable& channels, bool logColumn, std::string& error) {
    if (!options.csvPath.empty() && !csv.Open(options.csvPath, HeldOutput::Mode::Replace, error)) return false;
    if (!options.bulletinsPath.empty() && !bulletins.Open(options.bulletinsPath, HeldOutput::Mode::Replace, error)) {
      return false;
    }
    if (csv.IsOpen()) csv.Write(CsvHeader(channels, logColumn));
    return true;
  }
};

// Every output's news as soon as it happens (a full disk is told when it fills up), each
// lasting trouble once; ok() turns false on the first.
class OutputWatch {
 public:
  OutputWatch(Console& console, const LiveSession& session, SessionFiles& files, archive::LiveArchive* archived)
      : console_(console), session_(session), files_(files), archived_(archived) {}

  void Problem(const std::string& message) {
    if (message.empty()) return;
    console_.Tell(message);
    ok_ = false;
  }
  void Check() {
    if (!reportTold_ && !session_.Pass().ReportError().empty()) {
      reportTold_ = true;
      Problem(session_.Pass().ReportError());
    }
    Problem(files_.csv.TakeNews());
    Problem(files_.bulletins.TakeNews());
    HeldOutput& lines = console_.Lines();
    lines.TakeNews();
    if (lines.Failed() && !linesTold_) {
      linesTold_ = true;
      console_.Tell(
          lines.ReaderGone()
              ? "standard output was closed; frame lines are no longer printed, the recording goes on"
              : "standard output is not being read; frame lines are no longer printed, the recording goes on");
    }
    if (archived_ != nullptr) {
      // The archive's thread says when writing fails, works again, or gives frames up.
      const std::string news = archived_->TakeNews();
      for (std::size_t from = 0, end; (end = news.find('\n', from)) != std::string::npos; from = end + 1) {
        console_.Tell(news.substr(from, end - from));
      }
    }
    if (session_.RecordingLost() && !ended_) {
      ended_ = true;
      ok_ = false;
      console_.Tell("the session ends here, since the recording cannot keep up with the stream");
    }
  }
  // The recording gave up: nothing more can be recorded.
  bool SessionEnded() const { return ended_; }
  bool Ok() const { return ok_; }

 private:
  Console& console_;
  const LiveSession& session_;
  SessionFiles& files_;
  archive::LiveArchive* archived_;
  bool ok_ = true;
  bool reportTold_ = false;
  bool linesTold_ = false;
  bool ended_ = false;
};

// The end of a session: held-back bytes get a moment to go out; whatever then remains is told,
// not waited for.
void EndSession(LiveSession& session, SessionFiles& files, Console& console, OutputWatch& watch,
                archive::LiveArchive* archived, bool append) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  const auto giveUp = [&] { return std::chrono::steady_clock::now() >= until; };
  session.Stop(giveUp);
  if (archived != nullptr) {
    // What waits gets a second of its own; what the archive does not take by then is told.
    const auto archiveUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const bool recordingComplete = !append && !session.RecordingLost() && session.Record().BytesHeld() == 0;
    std::string notArchived;
    if (!archived->Finish([&] { return std::chrono::steady_clock::now() >= archiveUntil; }, recordingComplete,
                          notArchived)) {
      watch.Problem(notArchived);
    }
  }
  files.csv.Drain(giveUp);
  files.bulletins.Drain(giveUp);
  console.Lines().Drain(giveUp);
  std::string news;
  watch.Problem(session.RetryRecording(news) ? std::string() : news);
  watch.Check();
  const std::pair<const HeldOutput*, const char*> outputs[] = {
      {&session.Record(), "recording"}, {&files.csv, "CSV file"}, {&files.bulletins, "bulletin file"}};
  for (const auto& [output, what] : outputs) {
    if (output->BytesHeld() > 0) {
      watch.Problem(std::string("the ") + what + " '" + output->Path() + "' lacks its last " +
                    std::to_string(output->BytesHeld()) + " bytes, which it did not take in time");
    }
  }
  if (console.Lines().BytesHeld() > 0 && !console.Lines().Failed()) {
    console.Tell(std::to_string(console.Lines().BytesHeld()) +
                 " bytes of frame lines were not printed: standard output is not being read");
  }
}

// Where frames wait for --forward: --spool, or a file of the user's state folder, so that a
// later session with another recording still sends what this one could not.
std::string SpoolPath(const Options& options) {
  if (!options.spoolPath.empty()) return options.spoolPath;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder = state != nullptr && state[0] == '/' ? std::filesystem::path(state)
                                 : home != nullptr                   ? std::filesystem::path(home) / ".local/state"
                                                                     : std::filesystem::path(".");
  folder /= "korvan";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return (folder / "forward.spool").string();
}

// The satellite's frames of the stamped stream, with their reception times, to the forwarder.
class ForwardFeed {
 public:
  explicit ForwardFeed(Forwarder& forwarder) : forwarder_(forwarder) {}
  void Feed(std::span<const std::uint8_t> stamped) {
    splitter_.Feed(stamped, [this](std::string_view frame) {
      const std::string content = FrameContent(frame);
      // The source address, the second field of the AX.25 header, as the pass reads it.
      constexpr std::size_t kSourceField = kSourceAddress - 2;
      if (content.size() < kSourceField + 8) return;
      char text[kAddressTextMax];
      const int length = WriteFieldText(reinterpret_cast<const std::uint8_t*>(content.data()) + kSourceField, text);
      if (std::string_view(text, static_cast<std::size_t>(length)) != kSatellite) return;
      forwarder_.Add(FrameStampTime(frame), content);
    });
  }

 private:
  Forwarder& forwarder_;
  FrameSplitter splitter_;
};

// "pass.kiss" gives "pass-2.kiss" for source 2.
std::string SourceRecordingPath(const std::string& recording, std::size_t number) {
  const std::size_t dot = recording.rfind('.');
  return recording.substr(0, dot) + "-" + std::to_string(number) + recording.substr(dot);
}

// Several sources in one pass. Each source's client runs on a thread of its own and hands its
// chunks over; this thread stamps each source's stream, records it to the source's own file,
// cuts it into whole frames and merges them (FrameMerge): each frame once, in the order it was
// sent, however far one receiver runs behind another. One source's junk or silence touches no
// other; a silent one delays the pass by at most the merge's hold.
class MergedSources {
 public:
  MergedSources(std::vector<Source> sources, const std::string& recordingPath) : merge_(sources.size()) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      auto feed = std::make_unique<Feed>(SourceRecordingPath(recordingPath, i + 1));
      feed->source = std::move(sources[i]);
      feed->name = SourceName(feed->source);
      feeds_.push_back(std::move(feed));
    }
  }
  ~MergedSources() { Join(); }

  // Each source's recording must be new unless appended to, as the session's is.
  std::string Refused(bool append) const {
    for (const auto& feed : feeds_) {
      struct stat existing {};
      if (!append && ::stat(feed->path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_size > 0) {
        return "the recording '" + feed->path + "' already holds " + std::to_string(existing.st_size) +
               " bytes; choose a new file, or add to it with --append";
      }
    }
    return {};
  }
  bool Open(bool append, std::string& error) {
    for (auto& feed : feeds_) {
      if (!feed->recording.Open(feed->path, append ? HeldOutput::Mode::Append : HeldOutput::Mode::NewOrEmpty, error)) {
        return false;
      }
    }
    return true;
  }

  // Runs the sources until stop() is true. frame(i, bytes) gets each whole new frame of
  // source i, state(i, text) its changes of state; idle() runs about every 100 ms.
  void Run(const std::function<bool()>& stop, std::chrono::seconds retry,
           const std::function<void(std::size_t, std::string_view)>& frame,
           const std::function<void(std::size_t, const std::string&)>& state, const std::function<void()>& idle) {
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
      feeds_[i]->thread = std::thread([this, i, retry] {
        TcpClientHooks hooks;
        hooks.stopRequested = [this] { return stopping_.load(); };
        hooks.bytes = [this, i](std::span<const std::uint8_t> bytes) {
          Hand(i, std::string(bytes.begin(), bytes.end()), false);
        };
        hooks.state = [this, i](const std::string& text) { Hand(i, text, true); };
        RunSource(feeds_[i]->source, hooks, retry);
      });
    }
    std::vector<Chunk> chunks;
    std::string stamped;
    while (!stop()) {
      {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !queue_.empty(); });
        chunks.swap(queue_);
      }
      for (Chunk& chunk : chunks) {
        Feed& feed = *feeds_[chunk.source];
        if (chunk.state) {
          state(chunk.source, chunk.bytes);
          continue;
        }
        feed.received += static_cast<std::int64_t>(chunk.bytes.size());
        stamped.clear();
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.bytes.data()),
                                                  chunk.bytes.size());
        feed.stamper.Stamp(bytes, stamped);
        feed.recording.Write(stamped);
        feed.splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size()),
                           [&](std::string_view whole) { merge_.Add(chunk.source, whole, SystemClockMilliseconds()); });
        if (stop()) break;
      }
      chunks.clear();
      merge_.Release(SystemClockMilliseconds(), frame);
      for (auto& feed : feeds_) feed->recording.Retry();
      idle();
    }
    Join();
    merge_.Flush(frame);
  }

  // Held-back bytes of the sources' recordings get until giveUp(); what remains is told.
  std::vector<std::string> Finish(const std::function<bool()>& giveUp) {
    std::vector<std::string> problems;
    for (auto& feed : feeds_) {
      feed->recording.Drain(giveUp);
      if (std::string news = feed->recording.TakeNews(); !news.empty()) problems.push_back(news);
      if (feed->recording.BytesHeld() > 0) {
        problems.push_back("the recording '" + feed->path + "' lacks its last " +
                           std::to_string(feed->recording.BytesHeld()) + " bytes, which it did not take in time");
      }
      feed->recording.Close();
    }
    return problems;
  }

  std::size_t Count() const { return feeds_.size(); }
  const std::string& Name(std::size_t i) const { return feeds_[i]->name; }
  const std::string& RecordingPath(std::size_t i) const { return feeds_[i]->path; }
  // "12345 bytes from 127.0.0.1:8001 (pass-1.kiss, 3 frames heard before by another source)".
  std::string Summary(std::size_t i) const {
    const Feed& feed = *feeds_[i];
    std::string text = std::to_string(feed.received) + " bytes from " + feed.name + " (" +
                       std::to_string(feed.recording.BytesWritten()) + " recorded in " + feed.path;
    if (feed.stamper.Inserted() > 0) {
      text += ", " + std::to_string(feed.stamper.Inserted()) + " timestamp frames added from this computer's clock";
    }
    if (merge_.Duplicates(i) > 0) {
      text += ", " + std::to_string(merge_.Duplicates(i)) + " frames another source brought first";
    }
    if (merge_.Late(i) > 0) {
      text += ", " + std::to_string(merge_.Late(i)) + " frames passed on after later ones, too late to wait for";
    }
    if (feed.splitter.FramesDropped() > 0) {
      text += ", " + std::to_string(feed.splitter.FramesDropped()) + " frames too long to be ours";
    }
    return text + ")";
  }

 private:
  struct Chunk {
    std::size_t source;
    std::string bytes;  // or a state text
    bool state;
  };
  struct Feed {
    explicit Feed(std::string recordingPath) : path(std::move(recordingPath)) {}
    Source source;
    std::string name;
    std::string path;
    HeldOutput recording{"recording"};
    ReceptionStamper stamper;
    FrameSplitter splitter;
    std::int64_t received = 0;
    std::thread thread;
  };

  void Hand(std::size_t source, std::string bytes, bool state) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back({source, std::move(bytes), state});
    }
    arrived_.notify_one();
  }
  void Join() {
    stopping_ = true;
    for (auto& feed : feeds_) {
      if (feed->thread.joinable()) feed->thread.join();
    }
  }

  std::vector<std::unique_ptr<Feed>> feeds_;
  FrameMerge merge_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Chunk> queue_;
};

}  // namespace

int RunLive(const Options& options, std::FILE* out, std::FILE* err, const std::function<bool()>& stopRequested) {
  Console console(out, err);
  TcpClientHooks hooks;
  hooks.stopRequested = stopRequested;
  std::vector<Source> sources;
  for (const Options::LiveSource& given : options.sources) {
    auto prepared = PrepareSource(given, hooks, console);
    if (const int* status = std::get_if<int>(&prepared)) return console.Finish(*status);
    sources.push_back(std::move(std::get<Source>(prepared)));
  }
  std::optional<MergedSources> merged;
  if (sources.size() > 1) merged.emplace(std::move(sources), options.recordPath);

  for (const std::string& refused : {RefusedRecording(options), merged ? merged->Refused(options.append) : ""}) {
    if (!refused.empty()) {
      console.Tell(refused);
      return console.Finish(kExitUsage);
    }
  }
  // The archive is checked first: a bad one stops the session before anything is written. A
  // server away only delays the archive: the session records and decodes meanwhile.
  std::unique_ptr<archive::Store> store;
  std::string archiveAway;
  if (options.Archive()) {
    try {
      store = archive::OpenArchive(options.archivePath, archive::LiveArchive::kStoreOptions);
    } catch (const archive::ArchiveUnreachable& e) {
      archiveAway = e.what();
    } catch (const archive::ArchiveError& e) {
      console.Tell(e.what());
      return console.Finish(kExitFailed);
    }
  }

  // The spool is taken before anything is written: another session may hold it.
  std::optional<Forwarder> forwarder;
  if (!options.forwardUrl.empty()) {
    std::string unused, error;
    const std::optional<StationPosition> place =
        options.locator.empty() ? ParsePosition(options.position, unused) : ParseLocator(options.locator, unused);
    forwarder.emplace(options.forwardUrl, SpoolPath(options),
                      ForwardStation{options.station, place.value_or(StationPosition{}), options.norad});
    if (!forwarder->Start(error)) {
      console.Tell(error);
      return console.Finish(kExitFailed);
    }
  }
  KissServer server(options.serveKissClients);
  if (!options.serveKiss.empty()) {
    std::string error;
    if (!server.Listen(ParseServeAddress(options.serveKiss).address, error)) {
      console.Tell(error);
      return console.Finish(kExitUsage);
    }
    if (!options.quiet) console.Tell("serving KISS on " + server.Name());
  }
  // Clients coming and going are told unless --quiet; a client dropped always is.
  const auto serve = [&](std::span<const std::uint8_t> bytes) {
    server.Broadcast(bytes);
    for (const std::string& news : server.TakeNews()) {
      if (!options.quiet || news.find("dropped") != std::string::npos) console.Tell(news);
    }
  };

  DecoderState state;
  TelemetryReport report(state.Channels);
  report.SetPathOverride(options.reportPath);
  SessionFiles files;
  std::string error;
  if (!files.Open(options, state.Channels, merged.has_value(), error)) {
    console.Tell(error);
    return console.Finish(kExitFailed);
  }
  LiveDisplay display(state, console.Lines(), options.quiet, files.csv, files.bulletins);
  std::unique_ptr<archive::LiveArchive> archived;
  std::optional<archive::ArchiveDisplay> archiveDisplay;
  if (store) {
    archived = std::make_unique<archive::LiveArchive>(std::move(store), options.recordPath, options.station);
  } else if (options.Archive()) {
    archived =
        std::make_unique<archive::LiveArchive>(options.archivePath, archive::LiveArchive::kStoreOptions, archiveAway,
                                               options.recordPath, options.station, archive::LiveArchive::Limits{});
  }
  if (archived) archiveDisplay.emplace(display, state.Frames, *archived, archive::SystemReceptionClock);
  LiveSession session(state, archiveDisplay ? static_cast<Display&>(*archiveDisplay) : display,
                      options.noReport ? nullptr : &report);
  if (!session.Start(options.recordPath, error, options.append) || (merged && !merged->Open(options.append, error))) {
    console.Tell(error);
    return console.Finish(kExitFailed);
  }
  if (archived) archived->Begin();
  OutputWatch watch(console, session, files, archived.get());
  watch.Check();

  std::optional<ForwardFeed> forwardFeed;
  if (forwarder) {
    forwardFeed.emplace(*forwarder);
    session.SetStampedObserver([&](std::span<const std::uint8_t> stamped) { forwardFeed->Feed(stamped); });
  }
  const auto forwardNews = [&] {
    if (!forwarder) return;
    for (const std::string& news : forwarder->TakeNews()) console.Tell(news);
  };

  hooks.stopRequested = [&] { return watch.SessionEnded() || stopRequested(); };
  std::int64_t received = 0;
  // Bytes for the pass: a whole source's stream, or whole frames of several.
  const auto receive = [&](std::span<const std::uint8_t> bytes) {
    if (watch.SessionEnded()) return;
    std::string news;
    if (!session.Receive(bytes, news)) watch.Problem(news);
    watch.Check();
  };
  hooks.bytes = [&](std::span<const std::uint8_t> bytes) {
    received += static_cast<std::int64_t>(bytes.size());
    serve(bytes);
    receive(bytes);
  };
  hooks.state = [&](const std::string& text) {
    if (!options.quiet) console.Tell(text);
  };
  hooks.idle = [&] {
    serve({});
    forwardNews();
    std::string news;
    if (!session.RetryRecording(news)) watch.Problem(news);
    files.csv.Retry();
    files.bulletins.Retry();
    console.Lines().Retry();
    console.Errors().Retry();
    watch.Check();
  };
  if (merged) {
    merged->Run(
        hooks.stopRequested, std::chrono::seconds(options.retrySeconds),
        [&](std::size_t i, std::string_view frame) {
          display.SetSource(&merged->Name(i), &merged->RecordingPath(i));
          receive(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()));
        },
        [&](std::size_t i, const std::string& text) { hooks.state("[" + merged->Name(i) + "] " + text); }, hooks.idle);
  } else {
    RunSource(sources.front(), hooks, std::chrono::seconds(options.retrySeconds));
  }
  // The clients get the tail of the stream within a moment, as the files do.
  const auto serveUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  server.Drain([&] { return std::chrono::steady_clock::now() >= serveUntil; });
  EndSession(session, files, console, watch, archived.get(), options.append);
  if (forwarder) {
    forwarder->Stop();
    forwardNews();
    console.Tell("forwarding: " + std::to_string(forwarder->Posted()) + " frames posted, " +
                 std::to_string(forwarder->Refused()) + " refused, " + std::to_string(forwarder->Waiting()) +
                 " waiting in the spool");
  }
  if (merged) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (const std::string& problem : merged->Finish([&] { return std::chrono::steady_clock::now() >= until; })) {
      watch.Problem(problem);
    }
  }

  if (!options.quiet) {
    const PassStats& s = session.Pass().Stats();
    const std::string reportText = options.noReport                        ? "no report"
                                   : !session.Pass().ReportError().empty() ? "report failed"
                                                                           : "report " + report.ReportPath();
    if (merged) {
      for (std::size_t i = 0; i < merged->Count(); ++i) console.Tell(merged->Summary(i));
    }
    const std::string receivedText = merged ? "frames of " + std::to_string(merged->Count()) + " sources merged, "
                                            : std::to_string(received) + " bytes received, ";
    console.Tell(receivedText + std::to_string(session.Record().BytesWritten()) + " bytes recorded in " +
                 options.recordPath + ", read as " + std::string(KissModeName(session.Pass().Mode())) + ": " +
                 PassCounts(s, state.Frames.FrameCount()) + StampsText(session.StampsAdded()) + ", " + reportText);
  }
  return console.Finish(watch.Ok() ? kExitOk : kExitFailed);
}

}  // namespace korvan::cli
