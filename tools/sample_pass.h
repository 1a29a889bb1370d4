#pragma once
// A synthetic but plausible pass of the satellite, built with our own encoder: clock
// frames, telemetry with smoothly varying readings, bulletins, and other stations'
// traffic. Deterministic: the same options always give the same bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace korvan::sample {

struct Options {
  int telemetryFrames = 100;    // at least this many telemetry frames
  std::uint64_t minBytes = 0;   // and at least this many log bytes
  std::uint64_t seed = 0x4B52;  // noise and traffic pattern
  int extraTraffic = 0;         // other stations' frames added before every telemetry frame (a busy channel)
};

enum class FrameKind { Telemetry, Time, Bulletin, SatelliteOther, OtherStation };

struct Frame {
  FrameKind kind;
  std::string kiss;                    // the frame exactly as it goes into the log
  std::array<std::uint8_t, 59> raw{};  // Telemetry: the reading of each channel
  std::string destination;             // as the decoder will show it
  std::string source;                  // as the decoder will show it
  std::string info;                    // information field (clock text, bulletin text, ...)
};

struct Totals {
  std::uint64_t bytes = 0;
  int frames = 0;
  int telemetry = 0;
  int time = 0;
  int bulletins = 0;
  int other = 0;  // other stations, and the satellite's frames to other destinations
};

// Calls emit for every frame, in log order, and returns what was written.
Totals Generate(const Options& options, const std::function<void(const Frame&)>& emit);

}  // namespace korvan::sample
