#pragma once
// The on-air form of an AX.25 frame: frame check sequence, HDLC flags, bit stuffing and
// NRZI, as a TNC sends it before any modulation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::hdlc {

inline constexpr std::uint8_t kFlag = 0x7E;

// CRC-16/X.25 (reflected polynomial 0x8408, initial 0xFFFF, final complement), the AX.25 FCS.
std::uint16_t Fcs(std::string_view bytes);

// The AX.25 frame (address, control, PID, info) inside one of our KISS frames: the FENDs and the
// command byte dropped, the escapes undone. Returns an empty string for anything that is not one
// whole KISS frame (missing FENDs, an escape not followed by TFEND or TFESC).
std::string Ax25FromKiss(std::string_view kiss);

// One frame as line bits, in sending order: `leadFlags` flags, the frame and its FCS (low byte
// first) bit-stuffed, `tailFlags` flags. Every byte goes least significant bit first.
std::vector<std::uint8_t> FrameBits(std::string_view ax25, int leadFlags, int tailFlags);

// NRZI: a 0 changes the line level, a 1 keeps it. `level` is the level before the first bit and
// is left at the level after the last, so that bursts can follow each other.
void NrziEncode(std::vector<std::uint8_t>& bits, std::uint8_t& level);

}  // namespace korvan::hdlc
