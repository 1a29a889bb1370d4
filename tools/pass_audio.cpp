#include "tools/pass_audio.h"

#include "tools/hdlc.h"
#include "tools/wav_writer.h"

namespace korvan::modem {
namespace {
// Flags before a frame give the receiver's clock recovery (and at 9600 bd the descrambler)
// time to settle: about 160 ms at 1200 bd, 80 ms at 9600 bd, as a TNC's TXDELAY would.
constexpr int kLeadFlags1200 = 24;
constexpr int kLeadFlags9600 = 96;
constexpr int kTailFlags = 2;
constexpr int kPauseSamples = kSampleRate / 20;  // 50 ms unkeyed between bursts
// A receiver's filters lag the signal: a recording that stopped right after the last burst
// would lose that frame in a demodulator that ends with its input.
constexpr int kEndSamples = kSampleRate;
}  // namespace

PassAudio::PassAudio(int baud) : baud_(baud) {
  if (baud == 9600)
    modulator_ = std::make_unique<FskModulator>();
  else
    modulator_ = std::make_unique<AfskModulator>();
}

bool PassAudio::Burst(std::string_view kiss, std::vector<std::int16_t>& out) {
  const std::string ax25 = hdlc::Ax25FromKiss(kiss);
  if (ax25.empty()) return false;
  if ((static_cast<std::uint8_t>(kiss[1]) & 0x0F) != 0) return true;  // the command's low nibble: 0 is data
  std::vector<std::uint8_t> bits = hdlc::FrameBits(ax25, baud_ == 9600 ? kLeadFlags9600 : kLeadFlags1200, kTailFlags);
  hdlc::NrziEncode(bits, level_);
  if (baud_ == 9600) scrambler_.Apply(bits);
  modulator_->Bits(bits, out);
  modulator_->Silence(kPauseSamples, out);
  return true;
}

AudioResult WritePassAudio(const FrameSource& source, int baud, std::FILE* out) {
  AudioResult result;
  std::vector<std::int16_t> samples;

  // A first run that only counts costs some time but no memory, whatever the size of the pass.
  {
    PassAudio counter(baud);
    source([&](const sample::Frame& frame) {
      samples.clear();
      counter.Burst(frame.kiss, samples);
      result.samples += samples.size();
    });
  }
  result.samples += kEndSamples;
  const auto header = wav::Header(kSampleRate, result.samples);
  if (!header) {
    result.error = "the audio would exceed the 4 GiB a WAV file can hold";
    return result;
  }
  bool failed = std::fwrite(header->data(), 1, header->size(), out) != header->size();

  PassAudio audio(baud);
  std::string bytes;
  std::uint64_t written = 0;
  result.totals = source([&](const sample::Frame& frame) {
    samples.clear();
    if (!audio.Burst(frame.kiss, samples)) {
      if (result.error.empty()) result.error = "a generated frame is not a whole KISS frame";
      return;
    }
    written += samples.size();
    bytes.clear();
    wav::AppendSamples(bytes, samples.data(), samples.size());
    if (!failed) failed = std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size();
  });
  const std::vector<std::int16_t> end(kEndSamples, 0);
  bytes.clear();
  wav::AppendSamples(bytes, end.data(), end.size());
  written += end.size();
  if (!failed) failed = std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size();
  if (failed && result.error.empty()) result.error = "write error";
  if (written != result.samples && result.error.empty()) result.error = "the pass changed between its two runs";
  return result;
}

}  // namespace korvan::modem
