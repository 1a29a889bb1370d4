#pragma once
// A generated pass as the audio a receiver hears: every frame keyed up as its own burst (flags,
// the frame, flags, a short pause), at 1200 bd AFSK or 9600 bd G3RUH FSK, as a 48 kHz WAV file.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/g3ruh.h"
#include "tools/modulator.h"
#include "tools/sample_pass.h"

namespace korvan::modem {

class PassAudio {
 public:
  // `baud` is 1200 or 9600.
  explicit PassAudio(int baud);

  // Appends the burst of one of our KISS frames to `out`; false (and nothing appended) when the
  // bytes are not one whole KISS frame. Only data frames go on the air: a KISS command frame
  // (a timestamp, a TNC setting) is what a TNC adds or takes, so it appends nothing.
  bool Burst(std::string_view kiss, std::vector<std::int16_t>& out);

 private:
  int baud_;
  std::unique_ptr<Modulator> modulator_;
  g3ruh::Scrambler scrambler_;
  std::uint8_t level_ = 0;  // NRZI line level between bursts
};

// Produces a pass: calls `emit` for every frame in order. It is run twice (the WAV header needs
// the length first) and must give the same frames both times.
using FrameSource = std::function<sample::Totals(const std::function<void(const sample::Frame&)>& emit)>;

struct AudioResult {
  sample::Totals totals;
  std::uint64_t samples = 0;
  std::string error;  // empty on success
};
// Writes the pass as a WAV file.
AudioResult WritePassAudio(const FrameSource& source, int baud, std::FILE* out);

}  // namespace korvan::modem
