#pragma once
// Line bits to 16-bit audio samples: Bell 202 AFSK for 1200 bd, and filtered two-level FSK
// (the baseband a 9600 bd radio's modulator takes) for 9600 bd.

#include <array>
#include <cstdint>
#include <vector>

namespace korvan::modem {

inline constexpr int kSampleRate = 48000;
inline constexpr double kMarkHz = 1200;   // line level 1
inline constexpr double kSpaceHz = 2200;  // line level 0

class Modulator {
 public:
  virtual ~Modulator() = default;
  // Appends the samples of the line bits (levels 0/1) to `out`.
  virtual void Bits(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) = 0;
  // Appends `samples` samples of an unkeyed transmitter.
  virtual void Silence(int samples, std::vector<std::int16_t>& out) = 0;
};

// Continuous-phase tones, 40 samples per bit.
class AfskModulator final : public Modulator {
 public:
  void Bits(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) override;
  void Silence(int samples, std::vector<std::int16_t>& out) override;

 private:
  double phase_ = 0;  // radians, kept across bits so that tone changes do not click
};

// Two levels, 5 samples per bit, through a low-pass filter as a radio's modulator would see them.
class FskModulator final : public Modulator {
 public:
  FskModulator();
  void Bits(const std::vector<std::uint8_t>& bits, std::vector<std::int16_t>& out) override;
  void Silence(int samples, std::vector<std::int16_t>& out) override;

  static constexpr int kTaps = 17;

 private:
  void Push(double level, std::vector<std::int16_t>& out);

  std::array<double, kTaps> taps_{};
  std::array<double, kTaps> history_{};  // newest first
};

}  // namespace korvan::modem
