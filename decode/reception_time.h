#pragma once
// When the ground station received a frame: milliseconds since 1970-01-01 UTC, taken from
// the KISS timestamp frame (command 0x09) that some receivers send before each data frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decode/frame_store.h"
#include "decode/kiss_reader.h"

namespace korvan {

inline constexpr std::uint8_t kTimestampCommand = 0x09;
inline constexpr int kTimestampBytes = 8;  // big-endian milliseconds after the command byte
// 9999-12-31T23:59:59.999Z: later times have no four-digit year.
inline constexpr std::int64_t kLastReceptionTime = 253402300799999;

// The frame the reader holds is a timestamp frame: command 0x09 followed by exactly 8 bytes.
bool IsTimestampFrame(const KissReader& reader);
// Its time, or kUnknownReceptionTime when it lies beyond year 9999.
std::int64_t TimestampOf(const KissReader& reader);

inline constexpr std::size_t kReceptionTimeTextSize = 24;  // "2026-12-13T01:19:03.020Z"

// Writes "2026-12-13T01:19:03.020Z" (ISO 8601, UTC, milliseconds) to out and returns its length;
// nothing (0) for kUnknownReceptionTime.
std::size_t WriteReceptionTimeText(std::int64_t millisecondsSinceEpoch, char* out);
std::string ReceptionTimeText(std::int64_t millisecondsSinceEpoch);

}  // namespace korvan
