#pragma once
// Helpers shared by the core tests: feed bytes to a reader and collect the frames it hands on.

#include <string>
#include <vector>

#include "decode/kiss_reader.h"

namespace korvan::testing {

struct SeenFrame {
  std::string bytes;  // positions 1..FrameEnd()
  int writePos;
  bool endedByEof;
};

class CollectingSink : public FrameSink {
 public:
  void OnFrame(const KissReader& reader, bool endedByEof) override {
    frames.push_back({std::string(reader.Text(1, reader.FrameEnd())), reader.WritePos(), endedByEof});
  }
  std::vector<SeenFrame> frames;
};

inline std::vector<SeenFrame> ReadAll(KissReader& reader, const std::string& log) {
  CollectingSink sink;
  reader.Feed(log, sink);
  reader.Finish(sink);
  return sink.frames;
}

inline std::vector<SeenFrame> ReadAll(const std::string& log) {
  KissReader reader;
  return ReadAll(reader, log);
}

}  // namespace korvan::testing
