#pragma once
// A network of ground stations hearing generated passes, as the archive meets it: each station
// hears its own overlapping piece of each pass and loses a share of the frames (time frames
// too); a few receptions carry the faults real ones have. Deterministic for the same options.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvan::sample {

struct NetworkOptions {
  int passes = 3;
  int stations = 4;
  double loss = 0;      // the chance that a reception misses any one frame
  int passSteps = 120;  // telemetry frames (20 s apart) a pass lasts
  int gapSteps = 120;   // between two passes: 40 minutes, so each is a pass of its own
  // One reception hears a garbled clock text, one log stops inside a telemetry frame's readings,
  // one recording is copied before its end (Reception::earlyCopy).
  bool faults = true;
};

struct Reception {
  std::string name;           // a file name for its log, unique in the network
  std::string station;        // S0, S1, ...
  std::string log;            // the log's bytes (raw KISS)
  std::set<int> heard;        // the generator's telemetry steps it holds whole
  std::size_t earlyCopy = 0;  // > 0: a copy of its first this many bytes is imported first
};

struct Network {
  std::vector<Reception> receptions;
  std::map<std::string, int> stepOfRaw;  // every generated telemetry frame's readings, and its step
  std::set<int> heard;                   // every step some reception holds whole
};

Network BuildNetwork(const NetworkOptions& options);

}  // namespace korvan::sample
