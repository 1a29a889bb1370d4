#include "fuzz/decode_oracle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "decode/address.h"
#include "decode/decode_pass.h"
#include "decode/kiss.h"
#include "decode/kiss_framer.h"
#include "decode/telemetry.h"
#include "report/telemetry_report.h"

namespace korvan::fuzz {
namespace {

// Keeps the first broken invariant: later ones are usually its consequences.
class Failure {
 public:
  void operator()(const std::string& what) {
    if (text_.empty()) text_ = what;
  }
  bool Any() const { return !text_.empty(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// What the reader shows when it hands on a frame, or when the input is over.
struct ReaderView {
  std::string buffer;  // positions 1..512
  int writePos = 0;
  bool endedByEof = false;
  bool escapePending = false;
  std::uint8_t currentByte = 0;
  bool operator==(const ReaderView&) const = default;
};

std::string Describe(const ReaderView& v) {
  return "WritePos " + std::to_string(v.writePos) + ", escape " + (v.escapePending ? "pending" : "clear") +
         ", CurrentByte " + std::to_string(v.currentByte) + (v.endedByEof ? ", cut off" : "");
}

// The reading rules applied one byte at a time, written as plainly as they can be: an
// independent model for the block-fed reader, which copies runs of ordinary bytes at once.
class ModelReader {
 public:
  explicit ModelReader(KissMode mode) : rawKiss_(mode == KissMode::RawKiss) {}

  void Read(std::uint8_t b) {
    currentByte_ = b;
    if (!inFrame_) {
      if (b == kiss::FEND) {
        writePos_ = 0;
        inFrame_ = true;
      }
      return;
    }
    ++writePos_;
    switch (b) {
      case kiss::FEND:
        // FEND FEND holds no frame, and the second FEND opens the next one.
        if (writePos_ == 1) {
          writePos_ = 0;
        } else {
          Close(false);
        }
        break;
      case kiss::FESC:
        escapePending_ = true;
        break;
      case kiss::TFEND:
      case kiss::TFESC:
        if (!escapePending_) {
          Store(b);
          break;
        }
        // Position 0 does not exist: a transposed byte first in a frame stays on position 1.
        if (writePos_ > 1) --writePos_;
        Store(b == kiss::TFEND ? kiss::FEND : kiss::FESC);
        escapePending_ = false;
        break;
      case kiss::LF:
        if (rawKiss_) {
          Store(b);
        } else if (At(writePos_ - 1) == kiss::CR) {
          --writePos_;
        }
        break;
      default:
        Store(b);
        break;
    }
  }

  // A new pass over the same reader: the buffer keeps its bytes, as the decoder's does.
  void Restart() {
    frames.clear();
    inFrame_ = false;
    escapePending_ = false;
  }

  void Finish() {
    if (!inFrame_) return;
    ++writePos_;
    Close(true);
  }

  ReaderView View(bool endedByEof) const {
    return {std::string(buffer_.begin(), buffer_.end()), writePos_, endedByEof, escapePending_, currentByte_};
  }

  std::vector<ReaderView> frames;

 private:
  // Positions outside 1..512 hold nothing and keep nothing.
  std::uint8_t At(int pos) const {
    return pos >= 1 && pos <= kFrameBufferSize ? static_cast<std::uint8_t>(buffer_[static_cast<std::size_t>(pos - 1)])
                                               : 0;
  }
  void Store(std::uint8_t b) {
    if (writePos_ >= 1 && writePos_ <= kFrameBufferSize) buffer_[static_cast<std::size_t>(writePos_ - 1)] = b;
  }
  void Close(bool endedByEof) {
    inFrame_ = false;
    if (writePos_ > 1) frames.push_back(View(endedByEof));
  }

  std::array<std::uint8_t, kFrameBufferSize> buffer_{};
  int writePos_ = 0;
  std::uint8_t currentByte_ = 0;
  bool escapePending_ = false;
  bool inFrame_ = false;
  bool rawKiss_;
};

// Command 0x09 and eight bytes of time, written out here rather than asked of the decoder.
bool IsTimestampView(const ReaderView& v) { return v.writePos == 10 && v.buffer[0] == '\x09'; }

ReaderView ViewOf(const KissReader& reader, bool endedByEof) {
  return {std::string(reader.Text(1, kFrameBufferSize)), reader.WritePos(), endedByEof, reader.EscapePending(),
          reader.CurrentByte()};
}

// The buffer accessors must stay inside positions 1..512 whatever WritePos has counted to.
void CheckAccessors(const KissReader& reader, Failure& fail) {
  const int expectedEnd = std::min(reader.WritePos() - 1, kFrameBufferSize);
  if (reader.FrameEnd() != expectedEnd) fail("FrameEnd is not WritePos - 1 clamped to 512");
  if (reader.Text(1, kFrameBufferSize).size() != kFrameBufferSize || reader.Text(-7, 4096).size() != kFrameBufferSize)
    fail("the buffer text is not exactly positions 1..512");
  if (reader.FrameBuffer(0) != 0 || reader.FrameBuffer(kFrameBufferSize + 1) != 0 || reader.FrameBuffer(-1) != 0)
    fail("a position outside 1..512 reads as something");
  const std::size_t info = static_cast<std::size_t>(std::max(0, reader.FrameEnd() - kInformationField + 1));
  if (reader.Text(kInformationField, reader.FrameEnd()).size() != info) fail("the information field overruns");
}

class ViewSink : public FrameSink {
 public:
  explicit ViewSink(Failure& fail) : fail_(fail) {}
  void OnFrame(const KissReader& reader, bool endedByEof) override {
    if (reader.InFrame()) fail_("a frame was handed on while still open");
    if (reader.WritePos() <= 1) fail_("an empty frame was handed on");
    CheckAccessors(reader, fail_);
    frames.push_back(ViewOf(reader, endedByEof));
  }
  std::vector<ReaderView> frames;

 private:
  Failure& fail_;
};

// Feed sizes drawn from the input itself, so a failing input replays with the same chunking.
// Zero-length pieces are included on purpose.
class Chunker {
 public:
  Chunker(std::span<const std::uint8_t> input, std::uint64_t salt) : state_(salt) {
    for (std::uint8_t b : input) state_ = (state_ ^ b) * 0x100000001B3ull;
    state_ |= 1;
  }
  std::size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const std::size_t r = static_cast<std::size_t>(state_ >> 8);
    switch (state_ % 5) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return 1 + r % 40;  // around the 16-byte steps of the run search
      default:
        return 1 + r % 700;
    }
  }

 private:
  std::uint64_t state_;
};

template <typename Feed>
void FeedInChunks(std::span<const std::uint8_t> input, std::uint64_t salt, Feed feed) {
  Chunker chunker(input, salt);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t n = std::min(chunker.Next(), input.size() - at);
    feed(input.subspan(at, n));
    at += n;
  }
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == data.size();
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[65536];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) out.append(block, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// The frame layout written out on its own, not read from the conversion table it checks.
int ChannelPosition(int channel) {
  if (channel == 57) return 139;
  if (channel == 58) return 137;
  return 23 + 2 * channel;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A headless display that checks each call as it comes and keeps a trace of what it was shown.
class CheckingDisplay : public Display {
 public:
  CheckingDisplay(const DecoderState& state, const ModelReader& model, Failure& fail)
      : state_(state), model_(model), fail_(fail) {}

  // From now on every stored frame must also have gone to this pass's report, as one block.
  void ExpectBlocksOf(const DecodePass& pass) { pass_ = &pass; }

  void ShowSource(std::string_view text) override {
    Trace('S', text);
    ++framesShown_;
    if (text.size() > 9) fail_("source text longer than a call sign, '-' and an SSID");
  }
  void AppendBulletinText(std::string_view text, Rgb colour) override {
    Trace('B', text);
    if (text.empty() || text.back() != '\n') fail_("bulletin text does not end in a line feed");
    if (text.size() > static_cast<std::size_t>(kFrameBufferSize - kInformationField + 2))
      fail_("bulletin text reaches past the frame buffer");
    if (colour != kBlack) fail_("bulletin text is not black");
  }
  void ShowDate(std::string_view text) override {
    Trace('D', text);
    if (text.size() > 16) fail_("date text longer than date, \", \" and year");
  }
  void ShowTime(std::string_view text) override {
    Trace('T', text);
    if (text.size() > 8) fail_("time text longer than 8 bytes");
  }
  void ShowLeadText(std::string_view text) override {
    Trace('L', text);
    if (text.size() > 30) fail_("lead text longer than 30 bytes");
  }
  void SetWaitCursor(bool /*on*/) override {}
  void PumpEvents() override { ++pumps; }
  void FinishPass() override { ++finishes; }

  void TelemetryStored(int n) override {
    Trace('R', std::to_string(n));
    ++stored;
    if (n != stored || state_.Frames.FrameCount() != n) {
      fail_("record numbers do not run 1, 2, 3, ... with FrameCount");
      return;
    }
    const TelemetryFrame& record = state_.Frames(n);
    for (int k = 0; k < kChannelCount; ++k) {
      const auto i = static_cast<std::size_t>(k);
      if (record.raw[i] != state_.Reader.FrameBuffer(ChannelPosition(k)))
        fail_("channel " + std::to_string(k) + " was not taken from its buffer position");
    }
    if (record.receptionTime != ExpectedReceptionTime())
      fail_("record " + std::to_string(n) + " has the wrong reception time");
    if (pass_ != nullptr) expectedBlocks += ReportBlock(state_.Channels, record, pass_->LastTimeText());
  }

  int stored = 0;
  std::int64_t pumps = 0;
  int finishes = 0;
  std::string trace;
  std::string expectedBlocks;

 private:
  void Trace(char kind, std::string_view text) {
    trace += kind;
    trace += std::to_string(text.size());
    trace += ':';
    trace += text;
  }

  // The time of a timestamp frame right before the frame being dispatched, if there is one.
  std::int64_t ExpectedReceptionTime() const {
    const std::size_t current = framesShown_ - 1;  // every frame shows its source first
    if (current == 0 || current > model_.frames.size() || !IsTimestampView(model_.frames[current - 1]))
      return kUnknownReceptionTime;
    std::uint64_t ms = 0;
    for (int i = 1; i <= 8; ++i) ms = ms << 8 | static_cast<std::uint8_t>(model_.frames[current - 1].buffer[i]);
    // Beyond 9999-12-31T23:59:59.999Z a time has no four-digit year and stays unknown.
    return ms <= 253402300799999u ? static_cast<std::int64_t>(ms) : kUnknownReceptionTime;
  }

  const DecoderState& state_;
  const ModelReader& model_;
  Failure& fail_;
  const DecodePass* pass_ = nullptr;
  std::size_t framesShown_ = 0;
};

void CheckStore(const DecoderState& state, const CheckingDisplay& display, const PassStats& stats,
                const ModelReader& model, Failure& fail) {
  const int count = state.Frames.FrameCount();
  const auto timestamps = std::count_if(model.frames.begin(), model.frames.end(), IsTimestampView);
  const auto framesInLog = static_cast<std::int64_t>(model.frames.size()) - timestamps;
  if (stats.framesRead != framesInLog || stats.timestampFrames != timestamps)
    fail("the pass read " + std::to_string(stats.framesRead) + " frames and " + std::to_string(stats.timestampFrames) +
         " timestamp frames, the log holds " + std::to_string(framesInLog) + " and " + std::to_string(timestamps));
  if (count != stats.telemetryFrames || count != display.stored)
    fail("FrameCount " + std::to_string(count) + " differs from the telemetry frames handed on (" +
         std::to_string(stats.telemetryFrames) + " counted, " + std::to_string(display.stored) + " shown)");
  if (display.pumps != stats.framesRead + stats.timestampFrames) fail("events were not let run once per frame");
  if (static_cast<std::int64_t>(stats.telemetryFrames) + stats.timeFrames + stats.bulletins > stats.framesRead)
    fail("more satellite frames than frames");
  const ConversionTable& table = Conversions();
  for (int n = 1; n <= count && n <= state.Frames.Capacity(); ++n) {
    const TelemetryFrame& record = state.Frames(n);
    if (record.time.size() > 8) fail("record " + std::to_string(n) + " has a time longer than 8 bytes");
    for (int k = 0; k < kChannelCount; ++k) {
      const auto i = static_cast<std::size_t>(k);
      const float v = record.values[i];
      if (!std::isfinite(v) || !SameBits(v, table.Value(k, record.raw[i])))
        fail("record " + std::to_string(n) + " channel " + std::to_string(k) + " is not the table value of its raw");
    }
  }
}

// The header, then exactly one block per stored frame: a 63-byte time text can never hold the
// 72-dash rule of a block, so the rules count the blocks.
void CheckReport(const std::string& report, int frames, Failure& fail) {
  const std::string header = ReportHeader();
  if (report.compare(0, header.size(), header) != 0) fail("the report does not start with its header");
  if (report.size() < 2 || report.compare(report.size() - 2, 2, "\r\n") != 0)
    fail("the report does not end with a line end");
  const std::string rule(72, '-');
  int rules = 0;
  for (std::size_t at = report.find(rule); at != std::string::npos; at = report.find(rule, at + rule.size())) {
    ++rules;
    if (at < 2 || report.compare(at - 2, 2, "\r\n") != 0 || report.compare(at + rule.size(), 2, "\r\n") != 0)
      fail("a 72-dash rule is not a line of its own");
  }
  if (rules != frames)
    fail("the report holds " + std::to_string(rules) + " blocks for " + std::to_string(frames) + " stored frames");
}

bool SameRecords(const FrameStore& a, const FrameStore& b) {
  if (a.FrameCount() != b.FrameCount()) return false;
  for (int n = 1; n <= a.FrameCount(); ++n) {
    const TelemetryFrame& x = a(n);
    const TelemetryFrame& y = b(n);
    if (x.time != y.time || x.raw != y.raw || x.receptionTime != y.receptionTime || !(x.values == y.values)) {
      return false;
    }
  }
  return true;
}

bool SameStats(const PassStats& a, const PassStats& b) {
  return a.framesRead == b.framesRead && a.timestampFrames == b.timestampFrames &&
         a.telemetryFrames == b.telemetryFrames && a.timeFrames == b.timeFrames && a.bulletins == b.bulletins;
}

// The block-fed reader against the byte-at-a-time model: same frames, same state at the end.
void CheckReader(std::span<const std::uint8_t> input, KissMode mode, const ModelReader& model, Failure& fail) {
  KissReader reader;
  reader.BeginPass(mode);
  ViewSink sink(fail);
  FeedInChunks(input, 1, [&](std::span<const std::uint8_t> piece) { reader.Feed(piece, sink); });
  reader.Finish(sink);
  if (sink.frames.size() != model.frames.size()) {
    fail("the reader handed on " + std::to_string(sink.frames.size()) + " frames, the model " +
         std::to_string(model.frames.size()));
    return;
  }
  for (std::size_t i = 0; i < model.frames.size(); ++i) {
    if (sink.frames[i] == model.frames[i]) continue;
    fail("frame " + std::to_string(i + 1) + " differs from the model: " + Describe(sink.frames[i]) + " against " +
         Describe(model.frames[i]) + (sink.frames[i].buffer != model.frames[i].buffer ? "; buffers differ" : ""));
    return;
  }
  if (ViewOf(reader, false) != model.View(false)) fail("the reader's state after the input differs from the model");
  if (reader.InFrame()) fail("a frame is still open after the end of input");
}

// The framer every other consumer of a stream finds frames with: as many frames as the model.
void CheckFramer(std::span<const std::uint8_t> input, KissMode mode, const ModelReader& model, Failure& fail) {
  KissFramer framer(mode, 1);
  std::size_t found = 0;
  for (const std::uint8_t b : input) {
    if (framer.Push(b) == KissFramer::Step::Close) ++found;
  }
  if (framer.InFrame() && framer.RawLength() > 0) ++found;  // the reader closes it at the end of input
  if (found != model.frames.size()) {
    fail("the framer found " + std::to_string(found) + " frames, the model " + std::to_string(model.frames.size()));
  }
}

// Every check of one reading mode; the log's name gives the mode, as it does for users.
void CheckMode(std::span<const std::uint8_t> input, KissMode mode, const std::string& workDir, Failure& fail) {
  ModelReader model(mode);
  for (std::uint8_t b : input) model.Read(b);
  model.Finish();

  CheckReader(input, mode, model, fail);
  CheckFramer(input, mode, model, fail);
  if (fail.Any()) return;

  const std::string logPath = workDir + (mode == KissMode::RawKiss ? "/log.kiss" : "/log.kss");
  const std::string wholePath = workDir + "/whole.tlm";
  const std::string chunkedPath = workDir + "/chunked.tlm";
  if (!WriteWholeFile(logPath, input)) return fail("cannot write the temporary log in " + workDir);

  // The pass over the file, read in large blocks.
  DecoderState whole;
  TelemetryReport wholeReport(whole.Channels);
  wholeReport.SetPathOverride(wholePath);
  CheckingDisplay wholeDisplay(whole, model, fail);
  const PassResult result = DecodeLogFile(whole, wholeDisplay, &wholeReport, logPath);
  if (!result.logOpened || !result.logError.empty()) fail("the log could not be read: " + result.logError);
  if (!result.reportStarted || !result.reportError.empty()) fail("the report failed: " + result.reportError);
  if (result.stopped) fail("the pass stopped without being asked to");
  if (wholeDisplay.finishes != 1) fail("FinishPass was not called exactly once");
  if (result.mode != mode) fail("the log's name did not choose its reading mode");
  CheckStore(whole, wholeDisplay, result.stats, model, fail);
  std::string wholeText;
  if (!ReadWholeFile(wholePath, wholeText)) fail("the report cannot be read back");
  CheckReport(wholeText, whole.Frames.FrameCount(), fail);

  // The same log fed in small pieces must give the same records, display calls and report.
  DecoderState chunked;
  TelemetryReport chunkedReport(chunked.Channels);
  chunkedReport.SetPathOverride(chunkedPath);
  CheckingDisplay chunkedDisplay(chunked, model, fail);
  DecodePass pass(chunked, chunkedDisplay, &chunkedReport);
  chunkedDisplay.ExpectBlocksOf(pass);
  pass.Begin(logPath);
  FeedInChunks(input, 2, [&](std::span<const std::uint8_t> piece) { pass.Feed(piece); });
  pass.Finish();
  CheckStore(chunked, chunkedDisplay, pass.Stats(), model, fail);
  if (!SameStats(pass.Stats(), result.stats)) fail("chunked feeding counted other frames than the file pass");
  if (!SameRecords(chunked.Frames, whole.Frames)) fail("chunked feeding stored other records than the file pass");
  if (chunkedDisplay.trace != wholeDisplay.trace) fail("chunked feeding showed other things than the file pass");
  std::string chunkedText;
  if (!ReadWholeFile(chunkedPath, chunkedText)) fail("the chunked pass's report cannot be read back");
  if (chunkedText != wholeText) fail("chunked feeding wrote another report than the file pass");
  if (chunkedText != ReportHeader() + chunkedDisplay.expectedBlocks)
    fail("the report is not the header followed by one block per stored frame, in order");

  // A second pass over the same state with the switch off: same frames, and no report touched.
  wholeReport.SetReportSwitch(false);
  // Its frames may see the first pass's stale bytes: the model reads on from where it stood.
  ModelReader modelAgain = model;
  modelAgain.Restart();
  for (std::uint8_t b : input) modelAgain.Read(b);
  modelAgain.Finish();
  CheckingDisplay againDisplay(whole, modelAgain, fail);
  const PassResult again = DecodeLogFile(whole, againDisplay, &wholeReport, logPath);
  if (again.reportStarted) fail("a pass with the report switch off started a report");
  CheckStore(whole, againDisplay, again.stats, modelAgain, fail);
  std::string afterText;
  if (!ReadWholeFile(wholePath, afterText) || afterText != wholeText)
    fail("a pass with the report switch off changed the earlier report");

  std::string logAfter;
  if (!ReadWholeFile(logPath, logAfter) ||
      std::string_view(logAfter) != std::string_view(reinterpret_cast<const char*>(input.data()), input.size()))
    fail("the log was modified");
}

}  // namespace

std::string CheckDecodeInvariants(std::span<const std::uint8_t> input, const std::string& workDir) {
  Failure fail;
  CheckMode(input, KissMode::KssLog, workDir, fail);
  CheckMode(input, KissMode::RawKiss, workDir, fail);
  return fail.Text();
}

}  // namespace korvan::fuzz
