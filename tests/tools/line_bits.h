#pragma once
// A receiver's half, kept as plain as possible so that it checks the sending code instead of
// mirroring it: flags found, stuffed zeros removed, FCS checked.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hdlc.h"

namespace korvan::test {

// NRZI decoding: no change of level is a 1.
inline std::vector<std::uint8_t> NrziDecode(const std::vector<std::uint8_t>& levels, std::uint8_t level) {
  std::vector<std::uint8_t> bits;
  for (std::uint8_t l : levels) {
    bits.push_back(l == level ? 1 : 0);
    level = l;
  }
  return bits;
}

// The frames (FCS checked and removed) between flags in a stream of data bits.
inline std::vector<std::string> HdlcFrames(const std::vector<std::uint8_t>& bits) {
  std::vector<std::string> frames;
  std::vector<std::uint8_t> data;  // destuffed bits since the last flag
  int ones = 0;
  bool inFrame = false;
  for (std::uint8_t bit : bits) {
    if (bit != 0) {
      ++ones;
      data.push_back(1);
      continue;
    }
    if (ones == 5) {  // a stuffed zero
      ones = 0;
      continue;
    }
    if (ones == 6) {  // a flag: its first seven bits are already in `data`
      data.resize(data.size() >= 7 ? data.size() - 7 : 0);
      if (inFrame && data.size() >= 24 && data.size() % 8 == 0) {
        std::string bytes;
        for (std::size_t i = 0; i < data.size(); i += 8) {
          int b = 0;
          for (int k = 0; k < 8; ++k) b |= data[i + static_cast<std::size_t>(k)] << k;
          bytes += static_cast<char>(b);
        }
        const std::string body = bytes.substr(0, bytes.size() - 2);
        const auto fcs = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[bytes.size() - 2]) |
                                                    static_cast<std::uint8_t>(bytes.back()) << 8);
        if (hdlc::Fcs(body) == fcs) frames.push_back(body);
      }
      inFrame = true;
      data.clear();
      ones = 0;
      continue;
    }
    ones = 0;
    data.push_back(0);
  }
  return frames;
}

}  // namespace korvan::test
