#pragma once
// What the decode pass asks of whoever shows its results: the window or the command line.

#include <cstdint>
#include <span>
#include <string_view>

namespace korvan {

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kBlack{0, 0, 0};

// Texts are raw frame bytes (8-bit code page); the implementation maps them to characters.
class Display {
 public:
  virtual ~Display() = default;
  virtual void ShowSource(std::string_view text) = 0;
  virtual void AppendBulletinText(std::string_view text, Rgb colour) = 0;
  virtual void ShowDate(std::string_view text) = 0;
  virtual void ShowTime(std::string_view text) = 0;
  virtual void ShowLeadText(std::string_view text) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Lets pending user-interface events run, then returns.
  virtual void PumpEvents() = 0;
  virtual void FinishPass() = 0;

  // A time frame's clock text (always 63 bytes) has just become the pass's latest.
  virtual void ClockTextReceived(std::string_view /*clockText*/) {}
  // A telemetry record has just been stored as frame number n (1-based).
  virtual void TelemetryStored(int /*n*/) {}
  // True when the user has asked to stop: the pass then ends after the current frame.
  virtual bool StopRequested() const { return false; }
  // A file pass has just read these bytes of its log, which it decodes next.
  virtual void LogBytesRead(std::span<const std::uint8_t> /*bytes*/) {}
};

// Shows nothing: for the command line, benchmarks and tests, which override what they need.
class QuietDisplay : public Display {
 public:
  void ShowSource(std::string_view) override {}
  void AppendBulletinText(std::string_view, Rgb) override {}
  void ShowDate(std::string_view) override {}
  void ShowTime(std::string_view) override {}
  void ShowLeadText(std::string_view) override {}
  void SetWaitCursor(bool) override {}
  void PumpEvents() override {}
  void FinishPass() override {}
};

}  // namespace korvan
