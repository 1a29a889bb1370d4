#pragma once
// A log of the sample generator's ordinary mix (telemetry, time frames, bulletins, other
// stations, junk) with this many telemetry frames, as one string of KISS bytes; with timestamps,
// each frame after its receiver's timestamp frame.

#include <cstdint>
#include <string>

#include "tools/sample_pass.h"

namespace korvan::testing {

inline std::string GeneratedLog(int telemetryFrames, std::uint64_t seed = sample::Options().seed, bool rawKiss = false,
                                bool timestamps = false) {
  sample::Options options;
  options.telemetryFrames = telemetryFrames;
  options.seed = seed;
  options.rawKiss = rawKiss;
  options.timestamps = timestamps;
  std::string log;
  sample::Generate(options, [&](const sample::Frame& f) { log += f.kiss; });
  return log;
}

}  // namespace korvan::testing
