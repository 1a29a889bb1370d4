#pragma once
// One pass over a log: deframe, recognise the satellite's frames, store and report them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/address.h"
#include "decode/channels.h"
#include "decode/display.h"
#include "decode/frame_store.h"
#include "decode/kiss_reader.h"
#include "decode/report_sink.h"
#include "decode/satellite_time.h"

namespace korvan {

inline constexpr std::string_view kSatellite = "KORVAN-1";
inline constexpr std::string_view kTelemetryDestination = "TLM";
inline constexpr std::string_view kTimeDestination = "TIME-1";
inline constexpr std::string_view kBulletinDestinations[] = {"LSTAT", "AMSAT"};
inline constexpr int kTimeTextFirst = kInformationField;  // the clock text is always positions 18..80
inline constexpr int kTimeTextLast = 80;

// State that lives as long as the program: one per decoder, made by main.
struct DecoderState {
  DecoderState() { InitChannels(Channels); }
  ChannelTable Channels;
  FrameStore Frames;
  KissReader Reader;
};

struct PassStats {
  std::int64_t framesRead = 0;       // every non-empty frame, whoever sent it, except timestamp frames
  std::int64_t timestampFrames = 0;  // KISS command 0x09: the reception time of the next frame
  std::int64_t satelliteFrames = 0;  // those of them that KORVAN-1 sent, of any kind
  int telemetryFrames = 0;
  int timeFrames = 0;
  int bulletins = 0;
};

// Pass over bytes that arrive in pieces: a log file, or a live stream.
class DecodePass : private FrameSink {
 public:
  // report may be null: then no report is written.
  DecodePass(DecoderState& state, Display& display, ReportSink* report);

  // Starts this pass's report for logPath when the switch is on, resets FrameCount
  // and the reader's pending escape. The report error, if any, is in ReportError().
  // The reader's mode follows logPath's name unless given.
  void Begin(const std::string& logPath, std::optional<KissMode> mode = std::nullopt);
  KissMode Mode() const { return state_.Reader.Mode(); }
  void Feed(std::span<const std::uint8_t> bytes) { state_.Reader.Feed(bytes, *this); }
  // End of input: a frame cut off by it is still handled.
  void Finish() { state_.Reader.Finish(*this); }

  const PassStats& Stats() const { return stats_; }
  bool ReportStarted() const { return reportStarted_; }
  // First report failure of the pass; blocks stop after it. Empty when all went well.
  const std::string& ReportError() const { return reportError_; }
  const std::string& LastTimeText() const { return lastTimeText_; }
  int TimeMarkPos() const { return timeMarkPos_; }
  // The instant LastTimeText names, if it names one.
  korvan::SatelliteTime SatelliteTime() const { return satelliteTime_; }

 private:
  void OnFrame(const KissReader& reader, bool endedByEof) override;
  void HandleTime(const KissReader& reader);
  void HandleTelemetry(const KissReader& reader, std::int64_t receptionTime, bool endedByEof);
  // Up to n bytes of LastTimeText from 1-based position p.
  std::string_view Sub(int p, int n) const;

  DecoderState& state_;
  Display& display_;
  ReportSink* report_;
  PassStats stats_;
  std::string lastTimeText_;
  int timeMarkPos_ = 0;
  korvan::SatelliteTime satelliteTime_;                     // of lastTimeText_, parsed once per time frame
  SatelliteClock clock_;                                    // parses them
  std::int64_t nextReceptionTime_ = kUnknownReceptionTime;  // from a timestamp frame, for the frame after it
  bool reportStarted_ = false;
  std::string reportError_;
};

struct PassResult {
  bool logOpened = false;
  std::string logError;     // why the log could not be opened or read to its end
  std::string reportError;  // first report failure; the pass went on without it
  bool reportStarted = false;
  bool stopped = false;  // the user asked to stop before the end of the log
  KissMode mode = KissMode::KssLog;
  PassStats stats;
};

// What DecodeLogFile accepts as a log: the window takes only regular files; the command
// line also pipes and devices (a pipe ends when its writer does; a device is the user's choice).
enum class LogKinds { RegularFilesOnly, StreamsToo };

// One pass over a log read a slice at a time, for a caller that runs its own loop between
// slices (the window's event loop). DecodeLogFile and DecodeLogStream are a LogPass stepped
// to its end.
class LogPass {
 public:
  // Opens the log at path, in the mode its name gives unless one is given. A log that cannot
  // be opened changes nothing: no report, no store, no display call; Finish() then returns
  // the reason in logError.
  LogPass(DecoderState& state, Display& display, ReportSink* report, const std::string& path,
          LogKinds kinds = LogKinds::RegularFilesOnly, std::optional<KissMode> mode = std::nullopt);
  // Reads what the open descriptor fd gives until its end; fd stays open and the caller's.
  LogPass(DecoderState& state, Display& display, ReportSink* report, int fd, const std::string& name,
          std::optional<KissMode> mode = std::nullopt);
  ~LogPass();
  LogPass(const LogPass&) = delete;
  LogPass& operator=(const LogPass&) = delete;

  bool Opened() const { return result_.logOpened; }
  // Reads and decodes up to maxBytes more of the log. False once the log has ended or could
  // not be read further (the reason then in the result): the pass only wants Finish().
  bool Step(std::size_t maxBytes);
  // Ends the pass: a frame cut off by the end of the log is handled unless stopped (the user
  // asked to stop early), and the display's FinishPass runs. Call it once.
  PassResult Finish(bool stopped = false);

 private:
  void Begin(const std::string& name, std::optional<KissMode> mode);

  DecoderState& state_;
  Display& display_;
  ReportSink* report_;
  std::string name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool ended_ = false;
  std::optional<DecodePass> pass_;
  std::vector<std::uint8_t> block_;
  std::size_t blockStart_ = 0;  // block_[blockStart_, blockEnd_) is read but not yet decoded
  std::size_t blockEnd_ = 0;
  PassResult result_;
};

// Decodes the whole log at path, in the mode its name gives unless one is given. A log that
// cannot be opened changes nothing: no report, no store, no display call; the reason is in logError.
PassResult DecodeLogFile(DecoderState& state, Display& display, ReportSink* report, const std::string& path,
                         LogKinds kinds = LogKinds::RegularFilesOnly, std::optional<KissMode> mode = std::nullopt);

// Decodes what the open descriptor fd gives until its end (standard input, for example);
// name stands for the log in the report's checks and in messages, and gives the mode
// unless one is given. fd stays open.
PassResult DecodeLogStream(DecoderState& state, Display& display, ReportSink* report, int fd, const std::string& name,
                           std::optional<KissMode> mode = std::nullopt);

}  // namespace korvan
