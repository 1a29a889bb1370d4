#pragma once
// KISS framing bytes, as the KISS protocol names them.

#include <cstdint>

namespace korvan::kiss {

inline constexpr std::uint8_t FEND = 0xC0;   // frame end
inline constexpr std::uint8_t FESC = 0xDB;   // frame escape
inline constexpr std::uint8_t TFEND = 0xDC;  // transposed frame end
inline constexpr std::uint8_t TFESC = 0xDD;  // transposed frame escape

// Not KISS, but the log format treats a line feed specially inside a frame.
inline constexpr std::uint8_t LF = 0x0A;
inline constexpr std::uint8_t CR = 0x0D;

}  // namespace korvan::kiss
