#pragma once
// Shared by the pass tests: small logs from our encoder, a display that records what it is
// told, and a fixture that runs a pass over a log written to a scratch folder.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan::testing {

namespace enc = encoder;
using Raw = std::array<std::uint8_t, kChannelCount>;

inline Raw Filled(std::uint8_t value) {
  Raw raw;
  raw.fill(value);
  return raw;
}

// Channel 1 is a raw count: it shows the reading unchanged, handy to tell frames apart.
inline Raw Marked(std::uint8_t mark) {
  Raw raw = Filled(40);
  raw[1] = mark;
  return raw;
}

inline std::string Clock(std::string_view time8) {
  std::string text = enc::ClockText("OBC uptime 0000123 s. ", "Mon May 03", time8, "2027") + " UTC seq 00001";
  return text;
}

class RecordingDisplay : public Display {
 public:
  void ShowSource(std::string_view text) override {
    source = text;
    ++sources;
  }
  void AppendBulletinText(std::string_view text, Rgb colour) override {
    calls.push_back("bulletin");
    bulletins += text;
    EXPECT_EQ(colour.red + colour.green + colour.blue, 0) << "bulletins are black";
  }
  void ShowDate(std::string_view text) override { calls.push_back("date:" + std::string(text)); }
  void ShowTime(std::string_view text) override { calls.push_back("time:" + std::string(text)); }
  void ShowLeadText(std::string_view text) override { calls.push_back("lead:" + std::string(text)); }
  void SetWaitCursor(bool on) override { calls.push_back(on ? "wait:on" : "wait:off"); }
  void PumpEvents() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
  void FinishPass() override { calls.push_back("finish"); }

  std::vector<std::string> calls;  // everything but sources and pumps, in order
  std::string source;
  int sources = 0;
  std::string bulletins;
  int pumps = 0;
  std::function<void(int)> onPump;
};

constexpr int kHeaderLines = 3;
constexpr int kBlockLines = 63;

inline int BlockCount(const std::string& report) {
  const auto lines = CrLfLines(report);
  EXPECT_EQ((lines.size() - kHeaderLines) % kBlockLines, 0u);
  return static_cast<int>((lines.size() - kHeaderLines) / kBlockLines);
}

// Line `line` (1..63) of block `block` (1-based).
inline std::string BlockLine(const std::string& report, int block, int line) {
  return CrLfLines(report).at(static_cast<std::size_t>(kHeaderLines + (block - 1) * kBlockLines + line - 1));
}

// The S-meter line of every block: which frames made it into the report.
inline std::vector<std::string> ReportedMarks(const std::string& report) {
  std::vector<std::string> marks;
  for (int b = 1; b <= BlockCount(report); ++b) {
    const std::string line = BlockLine(report, b, 3 + 1 + 1);
    marks.push_back(line.substr(line.find(":  ") + 3));
  }
  return marks;
}

class DecodePassTest : public ::testing::Test {
 protected:
  PassResult Run(const std::string& name, const std::string& log) {
    return DecodeLogFile(state, display, &report, dir.Write(name, log));
  }
  // The bytes as they would come from a live stream, in one piece.
  DecodePass Feed(const std::string& log) {
    DecodePass pass(state, display, nullptr);
    pass.Begin("unused.kss");
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()));
    pass.Finish();
    return pass;
  }

  ScratchDir dir;
  DecoderState state;
  TelemetryReport report{state.Channels};
  RecordingDisplay display;
};

}  // namespace korvan::testing
