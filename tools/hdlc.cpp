/*
 * Turns an AX.25 frame into line bits as a TNC would. Ax25FromKiss takes the frame back out of
 * KISS. FrameBits appends the FCS from Fcs and bit-stuffs everything between the flags, and
 * NrziEncode then rewrites those bits as line levels in place.
 */
#include "tools/hdlc.h"

namespace korvan::hdlc {
namespace {
constexpr char kFend = '\xC0', kFesc = '\xDB', kTfend = '\xDC', kTfesc = '\xDD';
constexpr int kMaxOnes = 5;  // after five 1s in a row a 0 is inserted, so data never looks like a flag

// Bits go least significant first. ones carries over between bytes, so a run of 1s split across
// two bytes is still stuffed; flags pass with stuff false and leave the count as it was.
void PutByte(std::vector<std::uint8_t>& bits, std::uint8_t byte, bool stuff, int& ones) {
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t bit = (byte >> i) & 1;
    bits.push_back(bit);
    if (!stuff) continue;
    ones = bit != 0 ? ones + 1 : 0;
    if (ones == kMaxOnes) {
      bits.push_back(0);
      ones = 0;
    }
  }
}
}  // namespace

std::uint16_t Fcs(std::string_view bytes) {
  std::uint16_t crc = 0xFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return static_cast<std::uint16_t>(~crc);
}

std::string Ax25FromKiss(std::string_view kiss) {
  // A frame must hold at least FEND, a command byte and FEND; "\xC0\x00\xC0" yields an empty
  // frame.
  if (kiss.size() < 3 || kiss.front() != kFend || kiss.back() != kFend) return {};
  std::string frame;
  bool escape = false;
  for (char c : kiss.substr(2, kiss.size() - 3)) {  // after FEND and the command byte, before FEND
    if (escape) {
      if (c != kTfend && c != kTfesc) return {};
      frame += c == kTfend ? kFend : kFesc;
      escape = false;
    } else if (c == kFend) {
      return {};
    } else if (c == kFesc) {
      escape = true;
    } else {
      frame += c;
    }
  }
  return escape ? std::string() : frame;
}

std::vector<std::uint8_t> FrameBits(std::string_view ax25, int leadFlags, int tailFlags) {
  std::vector<std::uint8_t> bits;
  // Ten bits per frame byte, plus two bytes for the FCS, cover the eight data bits and the at most
  // one stuffed bit per five that stuffing adds.
  bits.reserve(static_cast<std::size_t>(leadFlags + tailFlags) * 8 + (ax25.size() + 2) * 10);
  int ones = 0;
  for (int i = 0; i < leadFlags; ++i) PutByte(bits, kFlag, false, ones);
  for (char c : ax25) PutByte(bits, static_cast<std::uint8_t>(c), true, ones);
  const std::uint16_t fcs = Fcs(ax25);
  PutByte(bits, static_cast<std::uint8_t>(fcs & 0xFF), true, ones);
  PutByte(bits, static_cast<std::uint8_t>(fcs >> 8), true, ones);
  for (int i = 0; i < tailFlags; ++i) PutByte(bits, kFlag, false, ones);
  return bits;
}

void NrziEncode(std::vector<std::uint8_t>& bits, std::uint8_t& level) {
  for (std::uint8_t& bit : bits) {
    if (bit == 0) level ^= 1;
    bit = level;
  }
}

}  // namespace korvan::hdlc
