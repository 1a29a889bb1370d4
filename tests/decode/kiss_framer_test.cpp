#include "decode/kiss_framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode_pass.h"
#include "decode/frame_merge.h"
#include "decode/reception_stamp.h"
#include "tests/support/test_frames.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A frame as found: the stream offset of its closing byte (the end of input for a frame cut
// off there) and its bytes.
struct Found {
  std::size_t end;
  std::string bytes;
  bool clean;  // its bytes are well defined: no escape or .kss line feed that leaves a stale position
  bool operator==(const Found&) const = default;
};

// Whether the reader's bytes of a frame are the frame's own: every FESC followed by TFEND or
// TFESC, no escape pending from before, in a .kss log every line feed after a CR, and not
// longer than the frame buffer.
bool Clean(std::string_view raw, KissMode mode, bool escapeBefore) {
  if (escapeBefore) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(raw[i]);
    if (b == kiss::FESC) {
      if (i + 1 == raw.size()) return false;
      const auto next = static_cast<std::uint8_t>(raw[++i]);
      if (next != kiss::TFEND && next != kiss::TFESC) return false;
    } else if (b == kiss::TFEND || b == kiss::TFESC || b == kiss::LF) {
      // TFEND and TFESC alone are data; a line feed of a .kss log must come after CR (or CR LF).
      if (b == kiss::LF && mode == KissMode::KssLog) {
        std::size_t j = i;
        while (j > 0 && static_cast<std::uint8_t>(raw[j - 1]) == kiss::LF) --j;
        if (j == 0 || static_cast<std::uint8_t>(raw[j - 1]) != kiss::CR) return false;
        continue;
      }
    }
    ++length;
  }
  return length <= kFrameBufferSize;
}

// The reader, fed a byte at a time so each frame's end is known.
std::vector<Found> ReaderFrames(const std::string& stream, KissMode mode) {
  struct Sink : FrameSink {
    void OnFrame(const KissReader& reader, bool) override {
      found.push_back({at, std::string(reader.Text(1, reader.FrameEnd())), false});
    }
    std::size_t at = 0;
    std::vector<Found> found;
  } sink;
  KissReader reader;
  reader.BeginPass(mode);
  std::size_t open = 0;
  bool escapeAtOpen = false;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    sink.at = i;
    const std::size_t before = sink.found.size();
    const bool wasInFrame = reader.InFrame();
    const bool escape = reader.EscapePending();
    reader.Feed(std::string_view(stream).substr(i, 1), sink);
    if (sink.found.size() > before) {
      sink.found.back().clean = Clean(std::string_view(stream).substr(open + 1, i - open - 1), mode, escapeAtOpen);
    }
    // An opening FEND: a FEND from outside a frame, or one right after the opening one.
    if (static_cast<std::uint8_t>(stream[i]) == kiss::FEND && (!wasInFrame || reader.WritePos() == 0)) {
      open = i;
      escapeAtOpen = escape;
    }
  }
  sink.at = stream.size();
  const std::size_t before = sink.found.size();
  reader.Finish(sink);
  if (sink.found.size() > before) {
    sink.found.back().clean = Clean(std::string_view(stream).substr(open + 1), mode, escapeAtOpen);
  }
  return sink.found;
}

std::vector<Found> FramerFrames(const std::string& stream, KissMode mode) {
  KissFramer framer(mode);
  std::vector<Found> found;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (framer.Push(static_cast<std::uint8_t>(stream[i])) == KissFramer::Step::Close) {
      found.push_back({i, std::string(framer.Content()), false});
    }
  }
  if (framer.InFrame() && framer.RawLength() > 0)
    found.push_back({stream.size(), std::string(framer.Content()), false});
  return found;
}

// Streams that hold every framing case: frames as our encoder writes them, frames cut off,
// stray FENDs, FESCs before ordinary bytes and before FEND, CR LF, and bytes of all kinds.
std::vector<std::string> EdgeStreams() {
  std::vector<std::string> streams = {
      "",
      "\xC0",
      "\xC0\xC0",
      "\xC0"
      "a"
      "\xC0",
      "\xC0"
      "a"
      "\xC0"
      "b"
      "\xC0",
      "a\xC0\xC0"
      "b\xC0",
      "\xC0\xDB\xC0"
      "a"
      "\xC0",
      "\xC0\xDB"
      "a\xDC\xC0",
      "\xC0\xDB\xDC\xDB\xDD\xC0",
      "\xC0\r\n\n"
      "a\n\xC0",
      "\xC0\n\xC0",
      "\xC0\xDC\xDD\xC0",
      "\xC0\xDB\xC0\xC0\xDC"
      "b\xC0",
      "\xC0"
      "cut off",
  };
  std::mt19937 random(33);
  const std::uint8_t special[] = {kiss::FEND, kiss::FESC, kiss::TFEND, kiss::TFESC, kiss::LF, kiss::CR, 0x09, 0x00};
  for (int n = 0; n < 300; ++n) {
    std::string s;
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) {
      s.push_back(static_cast<char>(random() % 3 == 0 ? special[random() % std::size(special)] : random() % 256));
    }
    streams.push_back(s);
  }
  // Whole passes, with a stray FEND, cut mid-frame, joined mid-frame, with frames longer than the buffer.
  std::string pass;
  for (int i = 0; i < 20; ++i) {
    testing::Readings raw{};
    raw.fill(static_cast<std::uint8_t>(i * 13));
    raw[3] = kiss::FEND;
    raw[4] = kiss::FESC;
    if (i % 3 == 0) pass += encoder::TimestampFrame(1000 + i);
    pass += encoder::TelemetryFrame(raw);
  }
  streams.push_back(pass);
  streams.push_back("\xC0" + pass);
  streams.push_back(pass.substr(0, 500) + pass);
  streams.push_back(pass.substr(77));
  streams.push_back("\xC0" + std::string(700, 'x') + pass);
  return streams;
}

TEST(KissFramer, FindsFramesWhereTheReaderFindsThem) {
  for (const KissMode mode : {KissMode::RawKiss, KissMode::KssLog}) {
    int compared = 0;
    for (const std::string& stream : EdgeStreams()) {
      SCOPED_TRACE(::testing::PrintToString(stream) + " as " + std::string(KissModeName(mode)));
      const std::vector<Found> reader = ReaderFrames(stream, mode);
      const std::vector<Found> framer = FramerFrames(stream, mode);
      ASSERT_EQ(framer.size(), reader.size());
      for (std::size_t i = 0; i < reader.size(); ++i) {
        EXPECT_EQ(framer[i].end, reader[i].end) << "frame " << i;
        if (reader[i].clean) {
          EXPECT_EQ(framer[i].bytes, reader[i].bytes) << "frame " << i;
          ++compared;
        }
      }
      // The reader fed the whole stream at once (its sixteen-at-a-time scan) finds the same.
      const std::vector<testing::SeenFrame> whole = testing::ReadAll(stream, mode);
      ASSERT_EQ(whole.size(), reader.size());
      for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i].bytes, reader[i].bytes);
    }
    EXPECT_GT(compared, 100) << "the streams hold enough well-formed frames to compare bytes";
  }
}

TEST(KissFramer, ReadsBackWhatItEncodes) {
  std::mt19937 random(5);
  for (int n = 0; n < 200; ++n) {
    std::string content(1 + random() % 40, '\0');
    for (char& c : content) c = static_cast<char>(random() % 4 == 0 ? 0xC0 + random() % 2 * 0x1B : random() % 256);
    const std::string frame = KissFrame(content);
    KissFramer framer(KissMode::RawKiss, 64);
    std::vector<KissFramer::Step> steps;
    for (const char c : frame) steps.push_back(framer.Push(static_cast<std::uint8_t>(c)));
    EXPECT_EQ(steps.front(), KissFramer::Step::Open);
    EXPECT_EQ(steps.back(), KissFramer::Step::Close);
    EXPECT_EQ(framer.Content(), content);
    EXPECT_EQ(framer.Length(), content.size());
  }
}

// Every consumer of a live stream finds the reader's frames, whatever came before them.
struct BrokenStream {
  const char* name;
  std::string bytes;
};

std::vector<BrokenStream> BrokenStreams() {
  std::string pass;
  for (int i = 0; i < 40; ++i) {
    testing::Readings raw{};
    raw.fill(static_cast<std::uint8_t>(i));
    raw[5] = kiss::FEND;
    pass += i % 7 == 3 ? encoder::TimeFrame(encoder::ClockText("A", "01/02/2026", "10:00:00", "2026"))
                       : encoder::TelemetryFrame(raw);
  }
  return {
      {"a stray FEND before the pass", "\xC0" + pass},
      {"a connection cut mid-frame, then the pass sent again", pass.substr(0, 1000) + pass},
      {"a serial TNC joined mid-frame", pass.substr(130)},
  };
}

TEST(LiveStreamConsumers, EveryFrameTheReaderFindsIsStampedAndHandedOn) {
  for (const BrokenStream& stream : BrokenStreams()) {
    SCOPED_TRACE(stream.name);
    ReceptionStamper stamper([] { return 1'700'000'000'000; });
    std::string stamped;
    stamper.Stamp(Bytes(stream.bytes), stamped);

    // The pass over the stamped stream: every record has its reception time.
    DecoderState state;
    QuietDisplay display;
    DecodePass pass(state, display, nullptr);
    pass.Begin("live.kiss", KissMode::RawKiss);
    pass.Feed(Bytes(stamped));
    pass.Finish();
    ASSERT_GT(state.Frames.FrameCount(), 25);
    for (int i = 1; i <= state.Frames.FrameCount(); ++i) {
      EXPECT_NE(state.Frames(i).receptionTime, kUnknownReceptionTime) << "record " << i;
    }

    // The merge's splitter hands on each frame the reader finds, each after its timestamp.
    std::vector<std::string> reader;
    for (const testing::SeenFrame& frame : testing::ReadAll(stamped, KissMode::RawKiss)) {
      if (!frame.endedByEof && !(frame.bytes.size() == 9 && frame.bytes[0] == '\x09')) reader.push_back(frame.bytes);
    }
    std::vector<std::string> split;
    FrameSplitter splitter;
    splitter.Feed(Bytes(stamped), [&](std::string_view frame) {
      EXPECT_NE(FrameStampTime(frame), -1);
      split.push_back(std::string(1, frame[frame.find('\xC0', 1) + 2]) + FrameContent(frame));
    });
    EXPECT_EQ(split, reader);
  }
}

}  // namespace
}  // namespace korvan
