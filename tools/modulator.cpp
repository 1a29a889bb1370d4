/*
 * Turns line bits into 16-bit samples at kSampleRate. AfskModulator writes a sine whose per-sample
 * phase step picks mark or space for each bit. FskModulator sends levels of ±1 through a
 * windowed-sinc FIR built by its constructor. Both keep state across calls (phase_, history_), so
 * one burst follows the last without a jump.
 */
#include "tools/modulator.h"

#include <cmath>

namespace korvan::modem {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5 * 32767;  // half scale: room for the filter's overshoot
// 48000 / 1200 = 40 samples per bit; the FSK line gives 48000 / 9600 = 5.
constexpr int kAfskSamplesPerBit = kSampleRate / 1200;
constexpr int kFskSamplesPerBit = kSampleRate / 9600;
constexpr double kFskCutoffHz = 6000;  // a little above half the bit rate

std::int16_t ToSample(double value) {
  // Clamping before rounding makes overshoot saturate instead of overflowing the int16 cast.
  return static_cast<std::int16_t>(std::lround(std::fmax(-32767.0, std::fmin(32767.0, value))));
}
}  // namespace

void AfskModulator::Bits(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) {
  out.reserve(out.size() + bits.size() * kAfskSamplesPerBit);
  for (std::uint8_t bit : bits) {
    // For mark, the step is 2π·1200/48000 = π/20, so 40 samples make one full cycle per bit.
    const double step = 2 * kPi * (bit != 0 ? kMarkHz : kSpaceHz) / kSampleRate;
    for (int i = 0; i < kAfskSamplesPerBit; ++i) {
      out.push_back(ToSample(kAmplitude * std::sin(phase_)));
      // Wrapping keeps the phase small, so precision holds over long passes.
      phase_ = std::fmod(phase_ + step, 2 * kPi);
    }
  }
}

void AfskModulator::Silence(int samples, std::vector<std::int16_t>& out) {
  out.insert(out.end(), static_cast<std::size_t>(samples), 0);
  phase_ = 0;
}

FskModulator::FskModulator() {
  // Windowed sinc (Hann window), normalised to unit gain at 0 Hz.
  double sum = 0;
  constexpr int mid = kTaps / 2;
  for (int i = 0; i < kTaps; ++i) {
    const double n = i - mid;
    const double fc = kFskCutoffHz / kSampleRate;
    const double sinc = n == 0 ? 2 * fc : std::sin(2 * kPi * fc * n) / (kPi * n);
    // The Hann window runs over i+1 and kTaps+1, so the end taps stay nonzero.
    const double window = 0.5 - 0.5 * std::cos(2 * kPi * (i + 1) / (kTaps + 1));
    taps_[static_cast<std::size_t>(i)] = sinc * window;
    sum += sinc * window;
  }
  // Unit DC gain means a long run of one level settles at ±kAmplitude.
  for (double& t : taps_) t /= sum;
}

void FskModulator::Push(double level, std::vector<std::int16_t>& out) {
  for (std::size_t i = kTaps - 1; i > 0; --i) history_[i] = history_[i - 1];
  history_[0] = level;
  double value = 0;
  for (std::size_t i = 0; i < kTaps; ++i) value += taps_[i] * history_[i];
  out.push_back(ToSample(kAmplitude * value));
}

void FskModulator::Bits(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) {
  out.reserve(out.size() + bits.size() * kFskSamplesPerBit);
  for (std::uint8_t bit : bits)
    for (int i = 0; i < kFskSamplesPerBit; ++i) Push(bit != 0 ? 1.0 : -1.0, out);
}

void FskModulator::Silence(int samples, std::vector<std::int16_t>& out) {
  // Zeros flush the last burst's tail through the filter; after kTaps samples the output is 0.
  for (int i = 0; i < samples; ++i) Push(0.0, out);
}

}  // namespace korvan::modem
