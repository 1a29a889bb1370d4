#pragma once
// Puts the bytes a KISS path can mangle into a generated pass: readings of 0, 10 (line feed),
// 13 (carriage return), 192, 219, 220, 221 (FEND, FESC, TFEND, TFESC) and 255, and bulletins that
// end their lines with CR LF. Such a pass belongs in a raw KISS log (.kiss): the .kss log format
// drops line feeds.

#include "tools/sample_pass.h"

namespace korvan::sample {

inline constexpr std::uint8_t kSpecialBytes[] = {0, 10, 13, 192, 219, 220, 221, 255};

class SpecialBytes {
 public:
  // Changes telemetry frames and bulletins in place (and their KISS bytes); others pass unchanged.
  // The first telemetry frame carries every special byte, every third one after it some of them.
  void Apply(Frame& frame);

 private:
  int telemetry_ = 0;
};

}  // namespace korvan::sample
