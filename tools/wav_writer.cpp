/*
 * Builds the 44-byte header of a 16-bit mono PCM WAV file and appends samples as little-endian
 * bytes. The header's two size fields are derived from the sample count given to Header, so that
 * count has to match the samples appended after it.
 */
#include "tools/wav_writer.h"

namespace korvan::wav {
namespace {
void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
constexpr std::uint16_t kBytesPerSample = 2;
}  // namespace

std::optional<std::string> Header(std::uint32_t sampleRate, std::uint64_t samples) {
  const std::uint64_t dataBytes = samples * kBytesPerSample;
  // The RIFF size field holds dataBytes + 36, so data above 0xFFFFFFFF - 36 bytes cannot be
  // described and gives nothing.
  if (dataBytes > 0xFFFFFFFFull - (kHeaderBytes - 8)) return std::nullopt;
  std::string h;
  h += "RIFF";
  // The RIFF size counts everything after its own 8 bytes ("RIFF" and the size itself).
  Put32(h, static_cast<std::uint32_t>(dataBytes + kHeaderBytes - 8));
  h += "WAVEfmt ";
  Put32(h, 16);  // size of the fmt chunk
  Put16(h, 1);   // PCM
  Put16(h, 1);   // mono
  Put32(h, sampleRate);
  // E.g. 48000 Hz gives 96000 bytes per second.
  Put32(h, sampleRate * kBytesPerSample);  // bytes per second
  Put16(h, kBytesPerSample);               // bytes per sample frame
  Put16(h, 16);                            // bits per sample
  h += "data";
  Put32(h, static_cast<std::uint32_t>(dataBytes));
  return h;
}

void AppendSamples(std::string& out, const std::int16_t* samples, std::size_t count) {
  out.reserve(out.size() + count * kBytesPerSample);
  // A negative sample keeps its two's-complement bits: -1 becomes 0xFFFF and is written as FF FF.
  for (std::size_t i = 0; i < count; ++i) Put16(out, static_cast<std::uint16_t>(samples[i]));
}

}  // namespace korvan::wav
