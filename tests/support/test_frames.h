#pragma once
// Helpers shared by the core tests: feed bytes to a reader and collect the frames it hands on.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/kiss_reader.h"
#include "tools/ax25_encoder.h"

namespace korvan::testing {

struct SeenFrame {
  std::string bytes;  // positions 1..FrameEnd()
  int writePos;
  bool endedByEof;
  std::string buffer;  // positions 1..512 as the frame was handed on, stale bytes included
};

class CollectingSink : public FrameSink {
 public:
  void OnFrame(const KissReader& reader, bool endedByEof) override {
    frames.push_back({std::string(reader.Text(1, reader.FrameEnd())), reader.WritePos(), endedByEof,
                      std::string(reader.Text(1, kFrameBufferSize))});
  }
  std::vector<SeenFrame> frames;
};

inline std::vector<SeenFrame> ReadAll(KissReader& reader, const std::string& log) {
  CollectingSink sink;
  reader.Feed(log, sink);
  reader.Finish(sink);
  return sink.frames;
}

inline std::vector<SeenFrame> ReadAll(const std::string& log, KissMode mode = KissMode::KssLog) {
  KissReader reader;
  reader.BeginPass(mode);
  return ReadAll(reader, log);
}

using Readings = std::array<std::uint8_t, 59>;

// Two telemetry frames: one with every reading 50, then one with the readings a reader can
// mistake: 0, 10, 13, a 10 right after a CR (the filler byte before it), 192, 219, 220, 221,
// 255, the rest 50. Raw KISS must give back exactly these readings.
struct AwkwardLog {
  std::string bytes;
  Readings plain{};
  Readings awkward{};
  // What a .kss log's line-feed rule makes of the second frame: the lone 10 keeps the first
  // frame's 50; after CR LF every position takes the byte after it (the blank filler 32), and
  // the last one, past the shortened frame, keeps the first frame's 50.
  Readings awkwardAsKssLog{};
};

inline AwkwardLog MakeAwkwardLog() {
  AwkwardLog log;
  log.plain.fill(50);
  log.awkward.fill(50);
  const std::uint8_t special[] = {0, 10, 13, 10, 192, 219, 220, 221, 255};
  for (std::size_t k = 0; k < std::size(special); ++k) log.awkward[k] = special[k];
  std::string info = encoder::TelemetryInfo(log.awkward);
  info[28 - 18] = '\r';  // the filler before channel 3 (position 29): CR LF in the frame
  log.bytes = encoder::TelemetryFrame(log.plain) + encoder::KissWrap(encoder::Ax25Frame("TLM", 0, "KORVAN", 1, info));

  log.awkwardAsKssLog.fill(32);
  log.awkwardAsKssLog[0] = 0;
  log.awkwardAsKssLog[1] = 50;
  log.awkwardAsKssLog[2] = 13;
  log.awkwardAsKssLog[57] = 50;
  return log;
}

}  // namespace korvan::testing
