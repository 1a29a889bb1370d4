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
  int bulletinEvery = 25;       // a bulletin with every this many telemetry frames (5: a busy bulletin day)
  // Raw KISS (a .kiss log): readings of 10 are written as they are. A .kss log cannot hold
  // them (its reader drops line feeds), so there they become 11.
  bool rawKiss = false;
  // Every frame preceded by a KISS timestamp frame (command 0x09) with its reception time, as
  // some receivers send them.
  bool timestamps = false;
  // How long after the satellite's clock a frame is received (the reception time's offset).
  std::int64_t receptionDelayMs = 480;
  // Passes: after every passFrames telemetry frames the satellite is out of sight for
  // passGapSeconds more (the clock jumps, nothing is received). 0: one long pass.
  int passFrames = 0;
  std::int64_t passGapSeconds = 0;
};

enum class FrameKind { Telemetry, Time, Bulletin, SatelliteOther, OtherStation };

struct Frame {
  FrameKind kind;
  std::string kiss;                    // the frame exactly as it goes into the log (after its timestamp frame)
  std::array<std::uint8_t, 59> raw{};  // Telemetry: the reading of each channel
  std::string destination;             // as the decoder will show it
  std::string source;                  // as the decoder will show it
  std::string info;                    // information field (clock text, bulletin text, ...)
  std::int64_t receptionTime = -1;     // ms since 1970 UTC, with Options::timestamps; else -1
};

struct Totals {
  std::uint64_t bytes = 0;
  int frames = 0;
  int telemetry = 0;
  int time = 0;
  int bulletins = 0;
  int other = 0;       // other stations, and the satellite's frames to other destinations
  int timestamps = 0;  // timestamp frames, which are not counted in frames
};

// Calls emit for every frame, in log order, and returns what was written.
Totals Generate(const Options& options, const std::function<void(const Frame&)>& emit);

}  // namespace korvan::sample
