#pragma once
// The 59 telemetry channels: names and units.

#include <array>
#include <string>

namespace korvan {

inline constexpr int kChannelCount = 59;
inline constexpr int kChannelNameWidth = 19;

// Names and units are raw bytes of the 8-bit code page: "°C" is 0xB0 'C'.
struct ChannelInfo {
  std::string name;  // always kChannelNameWidth bytes, blank-padded
  std::string unit;  // empty for channels shown as raw counts
};

using ChannelTable = std::array<ChannelInfo, kChannelCount>;

// Rewrites every entry of the table, whatever it held.
void InitChannels(ChannelTable& channels);

}  // namespace korvan
