#pragma once
// 16-bit mono PCM WAV files.

#include <cstdint>
#include <optional>
#include <string>

namespace korvan::wav {

inline constexpr int kHeaderBytes = 44;

// The RIFF/WAVE header of `samples` 16-bit mono samples at `sampleRate`; nothing when the
// data would not fit the format's 32-bit sizes.
std::optional<std::string> Header(std::uint32_t sampleRate, std::uint64_t samples);

// Appends samples little-endian, as the format stores them.
void AppendSamples(std::string& out, const std::int16_t* samples, std::size_t count);

}  // namespace korvan::wav
