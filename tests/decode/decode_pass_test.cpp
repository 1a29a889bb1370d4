// End-to-end passes over small logs built by our encoder: dispatch, the store, and
// how the pass and its report meet (switch, paths, failures).

#include "decode/decode_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/telemetry_report.h"
#include "tests/report/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan {
namespace {

namespace enc = encoder;
using testing::ReadBytes;
using testing::ScratchDir;
using Raw = std::array<std::uint8_t, kChannelCount>;

Raw Filled(std::uint8_t value) {
  Raw raw;
  raw.fill(value);
  return raw;
}

// Channel 1 is a raw count: it shows the reading unchanged, handy to tell frames apart.
Raw Marked(std::uint8_t mark) {
  Raw raw = Filled(40);
  raw[1] = mark;
  return raw;
}

std::string Clock(std::string_view time8) {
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

std::vector<std::string> Lines(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = report.find("\r\n"); end != std::string::npos; end = report.find("\r\n", start)) {
    lines.push_back(report.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, report.size()) << "no bytes after the last line end";
  return lines;
}

constexpr int kHeaderLines = 3;
constexpr int kBlockLines = 63;

int BlockCount(const std::string& report) {
  const auto lines = Lines(report);
  EXPECT_EQ((lines.size() - kHeaderLines) % kBlockLines, 0u);
  return static_cast<int>((lines.size() - kHeaderLines) / kBlockLines);
}

// Line `line` (1..63) of block `block` (1-based).
std::string BlockLine(const std::string& report, int block, int line) {
  return Lines(report).at(static_cast<std::size_t>(kHeaderLines + (block - 1) * kBlockLines + line - 1));
}

// The S-meter line of every block: which frames made it into the report.
std::vector<std::string> ReportedMarks(const std::string& report) {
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

TEST_F(DecodePassTest, OtherStationsOnlyStoreNothingAndTouchNoSatelliteField) {
  ASSERT_TRUE(Run("earlier.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2))).logOpened);
  display = RecordingDisplay{};

  const std::string log = enc::StationFrame("CQ", "ZX1GND", 0, "hello") +
                          enc::StationFrame("TLM", "KORVAN", 0, enc::TelemetryInfo(Marked(3))) +  // SSID 0
                          enc::StationFrame("LSTAT", "ZX4TST", 1, "not a bulletin") +
                          enc::KissWrap(enc::Ax25Frame("TLM", 1, "KORVAN", 1, enc::TelemetryInfo(Marked(4)))) +
                          enc::KissWrap(enc::Ax25Frame("tlm", 0, "KORVAN", 1, enc::TelemetryInfo(Marked(5)))) +
                          enc::StationFrame("TIME", "ZX2RLY", 7, Clock("10:00:00"));
  const PassResult result = Run("others.kss", log);

  EXPECT_EQ(state.Frames.FrameCount(), 0);
  EXPECT_EQ(result.stats.framesRead, 6);
  EXPECT_EQ(display.sources, 6);
  EXPECT_EQ(display.source, "ZX2RLY-7");
  EXPECT_EQ(display.calls, (std::vector<std::string>{"wait:on", "finish"}));
  EXPECT_EQ(BlockCount(ReadBytes(dir.Path("others.tlm"))), 0) << "header only";
}

TEST_F(DecodePassTest, TelemetryIsStampedWithTheLatestClockOfThisPass) {
  const std::string log = enc::TelemetryFrame(Marked(1)) + enc::TimeFrame(Clock("09:12:05")) +
                          enc::TelemetryFrame(Marked(2)) + enc::TelemetryFrame(Marked(3)) +
                          enc::TimeFrame(Clock("09:13:05")) + enc::TelemetryFrame(Marked(4));
  Run("stamps.kss", log);

  ASSERT_EQ(state.Frames.FrameCount(), 4);
  const char* expected[] = {"", "09:12:05", "09:12:05", "09:13:05"};
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(state.Frames(n).time, expected[n - 1]) << "record " << n;
    EXPECT_EQ(state.Frames(n).raw[1], n) << "record " << n;
  }

  const std::string reportText = ReadBytes(dir.Path("stamps.tlm"));
  ASSERT_EQ(BlockCount(reportText), 4);
  EXPECT_EQ(BlockLine(reportText, 1, 2), "") << "no clock before the first time frame";
  EXPECT_EQ(BlockLine(reportText, 2, 2), Clock("09:12:05").substr(0, 63));
  EXPECT_EQ(BlockLine(reportText, 4, 2), Clock("09:13:05").substr(0, 63));

  // A later pass starts without a clock, whatever the earlier one saw.
  Run("stamps2.kss", enc::TelemetryFrame(Marked(9)));
  EXPECT_EQ(state.Frames(1).time, "");
}

struct ClockCase {
  const char* name;
  std::string info;
  std::string date, time, lead;
};

TEST_F(DecodePassTest, TimeFrameSetsDateTimeAndLeadText) {
  const std::string plain = Clock("09:12:05");
  // "Time is" at position 41: the time is cut by the end of the 63-byte clock text, the year lies past it.
  const std::string late = std::string(40, '-') + enc::ClockText("", "Mon May 03", "09:12:05", "2027");
  const ClockCase cases[] = {
      {"usual shape", plain, "Mon May 03, 2027", "09:12:05", plain.substr(0, 30)},
      {"no Time is", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?", "789ABCDEFG, RSTU", "IJKLMNOP",
       "0123456789ABCDEFGHIJKLMNOPQRST"},
      {"clock text cut short", late, "Mon May 03, ", "09:1", std::string(30, '-')},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    display = RecordingDisplay{};
    Feed(enc::TimeFrame(c.info) + enc::TelemetryFrame(Marked(1)));
    EXPECT_EQ(display.calls, (std::vector<std::string>{"date:" + c.date, "time:" + c.time, "lead:" + c.lead}));
    EXPECT_EQ(state.Frames(1).time, c.time);
  }
}

TEST_F(DecodePassTest, ClockTextIsAlways63BytesEvenFromAShortFrame) {
  // The short time frame's positions past its end still hold the telemetry frame's bytes.
  const std::string shortClock = "Time is Mon May 03 09:12:05 2027";
  const std::string tlm = enc::TelemetryFrame(Filled(0x41));
  const DecodePass pass = Feed(tlm + enc::TimeFrame(shortClock));

  ASSERT_EQ(pass.LastTimeText().size(), 63u);
  EXPECT_EQ(pass.LastTimeText().substr(0, shortClock.size()), shortClock);
  EXPECT_EQ(pass.LastTimeText().substr(shortClock.size()),
            enc::TelemetryInfo(Filled(0x41)).substr(shortClock.size(), 63 - shortClock.size()));
  EXPECT_EQ(pass.TimeMarkPos(), 1);
}

TEST_F(DecodePassTest, BulletinsToLstatAndAmsatAlikeEachWithOneLineFeed) {
  const std::string log = enc::BulletinFrame("LSTAT", "First bulletin.") + enc::BulletinFrame("AMSAT", "Second.") +
                          enc::BulletinFrame("AMSAT", "") +  // ends at position 17
                          enc::StationFrame("LSTAT", "ZX1GND", 0, "from a ground station") +
                          enc::KissWrap(enc::Ax25Frame("AMSAT", 2, "KORVAN", 1, "to AMSAT-2")) +
                          enc::BulletinFrame("LSTAT", "Raw \xB0 and \x01 bytes.");
  const DecodePass pass = Feed(log);

  EXPECT_EQ(display.bulletins, "First bulletin.\nSecond.\n\nRaw \xB0 and \x01 bytes.\n");
  EXPECT_EQ(pass.Stats().bulletins, 4);
  EXPECT_EQ(display.calls, (std::vector<std::string>{"bulletin", "bulletin", "bulletin", "bulletin"}));
}

TEST_F(DecodePassTest, StoreGrowsPastTwoHundredRecords) {
  constexpr int kFrames = 450;
  std::string log;
  for (int n = 1; n <= kFrames; ++n) log += enc::TelemetryFrame(Marked(static_cast<std::uint8_t>(n % 200 + 20)));
  const PassResult result = Run("long.kss", log);

  ASSERT_EQ(state.Frames.FrameCount(), kFrames);
  EXPECT_EQ(result.stats.telemetryFrames, kFrames);
  for (int n = 1; n <= kFrames; ++n) ASSERT_EQ(state.Frames(n).raw[1], n % 200 + 20) << "record " << n;
  EXPECT_EQ(BlockCount(ReadBytes(dir.Path("long.tlm"))), kFrames);
}

TEST_F(DecodePassTest, ShorterSecondPassLeavesLaterRecordsInPlace) {
  Run("first.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2)) + enc::TelemetryFrame(Marked(3)) +
                       enc::TelemetryFrame(Marked(4)));
  Run("second.kss", enc::TelemetryFrame(Marked(21)) + enc::TelemetryFrame(Marked(22)));

  EXPECT_EQ(state.Frames.FrameCount(), 2);
  const int expected[] = {21, 22, 3, 4};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(state.Frames(n).raw[1], expected[n - 1]) << "record " << n;
}

struct TruncationCase {
  const char* name;
  std::string before;        // complete frames ahead of the cut one
  std::size_t keep;          // bytes of the cut frame's KISS form that reach the log
  int expectedCount;         // FrameCount after the pass
  std::uint8_t lowChannel;   // channel 0 (position 23) of the last record
  std::uint8_t highChannel;  // channel 56 (position 135) of the last record
};

TEST_F(DecodePassTest, TelemetryFrameCutOffByTheEndIsANewRecord) {
  const std::string cut = enc::TelemetryFrame(Filled(0x55));
  const std::string earlier = enc::TelemetryFrame(Filled(0x33)) + enc::TelemetryFrame(Filled(0x44));
  const TruncationCase cases[] = {
      {"closing FEND missing", earlier, cut.size() - 1, 3, 0x55, 0x55},
      {"only frame of the log", "", cut.size() - 1, 1, 0x55, 0x55},
      // Positions past the cut keep the previous frame's bytes.
      {"cut inside the readings", earlier, 1 + 60, 3, 0x55, 0x44},
  };
  for (const TruncationCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderState fresh;
    const PassResult result =
        DecodeLogFile(fresh, display, &report, dir.Write("cut.kss", c.before + cut.substr(0, c.keep)));

    ASSERT_EQ(fresh.Frames.FrameCount(), c.expectedCount);
    const TelemetryFrame& last = fresh.Frames(c.expectedCount);
    EXPECT_EQ(last.raw[0], c.lowChannel);
    EXPECT_EQ(last.raw[56], c.highChannel);
    if (c.expectedCount > 1) {
      EXPECT_EQ(fresh.Frames(c.expectedCount - 1).raw[0], 0x44) << "not replaced";
    }
    EXPECT_EQ(BlockCount(ReadBytes(dir.Path("cut.tlm"))), c.expectedCount) << "the cut frame has its block";
    EXPECT_EQ(result.stats.telemetryFrames, c.expectedCount);
  }
}

// The degree sign is the one byte 0xB0; unit-less lines end in a blank.
const char* const kZeroBlock[kChannelCount] = {
    "RX D DISC          :  9.202 kHz",
    "RX D S-Meter       :  0 ",
    "RX C DISC          :  9.179 kHz",
    "RX C S-Meter       :  0 ",
    "RX B DISC          :  9.837 kHz",
    "RX B S-Meter       :  0 ",
    "RX A DISC          :  9.779 kHz",
    "RX A S-Meter       :  0 ",
    "RX E/F DISC        :  10.817 kHz",
    "RX E/F S-Meter     :  0 ",
    "+5V Bus            :  0 V",
    "+5V RX Current     :  0 A",
    "+2.5V VREF         :  0 V",
    "+8.5V Bus          :  0 V",
    "IR Detector        :  0 ",
    "LO Monitor I       :  0 A",
    "+10V Bus           :  0 V",
    "GasFET BIAS I      :  0 A",
    "Ground REF         :  0 V",
    "+Z Array V         :  0 V",
    "RX Temp            :  101.05 \xB0"
    "C",
    "+X (RX) Temp       :  101.05 \xB0"
    "C",
    "Battery 1          :  1.823 V",
    "Battery 2          :  1.942 V",
    "Battery 3          :  1.87 V",
    "Battery 4          :  1.74 V",
    "Battery 5          :  1.879 V",
    "Battery 6          :  2.05 V",
    "Battery 7          :  1.906 V",
    "Battery 8          :  1.754 V",
    "Array              :  8.055 V",
    "+5V Bus            :  2.035 V",
    "+8.5V Bus          :  5.464 V",
    "+10V Bus           :  7.65 V",
    "BCR Set Point      :  -6.113 ",
    "BCR Load Current   :  -0.048 A",
    "+8.5V Load Current :  -0.002 A",
    "+5V Bus Current    :  -0.001 A",
    "-X Array Current   :  -0.01 A",
    "+X Array Current   :  -0.024 A",
    "-Y Array Current   :  -0.022 A",
    "+Y Array Current   :  -0.018 A",
    "-Z Array Current   :  -0.022 A",
    "+Z Array Current   :  -0.02 A",
    "Ext Power Current  :  -0.02 A",
    "BCR Input Current  :  -0.023 A",
    "BCR Output Current :  0.009 A",
    "Battery 1 Temp     :  101.05 \xB0"
    "C",
    "Battery 2 Temp     :  101.05 \xB0"
    "C",
    "Baseplate Temp     :  101.05 \xB0"
    "C",
    "PSK TX RF Output   :  -0.029 W",
    "RC PSK TX Output   :  0.006 W",
    "PSK TX HPA Temp    :  101.05 \xB0"
    "C",
    "+Y Array Temp      :  101.05 \xB0"
    "C",
    "RC PSK HPA Temp    :  101.05 \xB0"
    "C",
    "RC PSK BP Temp     :  101.05 \xB0"
    "C",
    "+Z Array Temp      :  101.05 \xB0"
    "C",
    "S Band HPA Temp    :  0 \xB0"
    "C",
    "S Band TX Output   :  -0.009 W",
};

TEST_F(DecodePassTest, ReportBytesOfATwoFrameLog) {
  // Control bytes and a code-page byte in the clock text go into the report as they are.
  const std::string clock = Clock("09:12:05").substr(0, 60) + "\x01\xB0\x7F";
  Raw second = Filled(0);
  second[0] = 255;  // 9.202 - 22.9245 = -13.7225: the half goes away from zero
  second[20] = 200;
  Run("two.kss", enc::TelemetryFrame(Filled(0)) + enc::TimeFrame(clock) + enc::TelemetryFrame(second));

  const std::string rule72(72, '-');
  std::string expected = "KORVAN Telemetry Decoder   Open decoder for KORVAN-1\r\n" + std::string(54, '=') + "\r\n\r\n";
  for (int block = 1; block <= 2; ++block) {
    expected += "\r\n";
    expected += block == 1 ? "" : clock;
    expected += "\r\n" + rule72 + "\r\n";
    for (int k = 0; k < kChannelCount; ++k) {
      std::string line = kZeroBlock[k];
      if (block == 2 && k == 0) line = "RX D DISC          :  -13.723 kHz";
      if (block == 2 && k == 20)
        line =
            "RX Temp            :  -19.97 \xB0"
            "C";
      expected += line + "\r\n";
    }
    expected += "\r\n";
  }
  EXPECT_EQ(ReadBytes(dir.Path("two.tlm")), expected);
}

TEST_F(DecodePassTest, SecondPassReplacesTheReport) {
  const std::string log = enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2));
  Run("again.kss", log);
  const std::string first = ReadBytes(dir.Path("again.tlm"));
  Run("again.kss", log);
  EXPECT_EQ(ReadBytes(dir.Path("again.tlm")), first);

  Run("again.kss", enc::TelemetryFrame(Marked(7)));
  EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("again.tlm"))), (std::vector<std::string>{"7 "}));
}

struct ToggleCase {
  const char* name;
  bool onAtStart;
  std::vector<int> togglesAfterPump;  // pump numbers after which the user clicks the switch
  std::vector<std::string> reported;  // marks of the frames in this pass's report
};

TEST_F(DecodePassTest, SwitchToggledDuringAPassAffectsOnlyThisPassesReport) {
  const ToggleCase cases[] = {
      {"turned off after frame 2", true, {2}, {"1 ", "2 "}},
      {"off after 1, on again after 3", true, {1, 3}, {"1 ", "4 ", "5 "}},
      {"never touched", true, {}, {"1 ", "2 ", "3 ", "4 ", "5 "}},
  };
  std::string log;
  for (std::uint8_t mark = 1; mark <= 5; ++mark) log += enc::TelemetryFrame(Marked(mark));

  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    report.SetReportSwitch(c.onAtStart);
    display.onPump = [&](int pump) {
      for (int t : c.togglesAfterPump) {
        if (t == pump) report.ToggleReportSwitch();
      }
    };
    display.pumps = 0;
    Run("toggle.kss", log);
    EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("toggle.tlm"))), c.reported);
    EXPECT_EQ(state.Frames.FrameCount(), 5) << "the store does not depend on the switch";
  }
}

TEST_F(DecodePassTest, SwitchTurnedOnDuringAPassWaitsForTheNextPass) {
  Run("earlier.kss", enc::TelemetryFrame(Marked(1)));
  const std::string earlierReport = ReadBytes(dir.Path("earlier.tlm"));

  report.SetReportSwitch(false);
  display.pumps = 0;
  display.onPump = [&](int pump) {
    if (pump == 1) report.ToggleReportSwitch();
  };
  const std::string log = enc::TelemetryFrame(Marked(2)) + enc::TelemetryFrame(Marked(3));
  const PassResult result = Run("later.kss", log);

  EXPECT_FALSE(result.reportStarted);
  EXPECT_EQ(ReadBytes(dir.Path("earlier.tlm")), earlierReport) << "another log's report is never appended to";
  EXPECT_FALSE(testing::Exists(dir.Path("later.tlm")));
  EXPECT_EQ(report.ReportPath(), dir.Path("earlier.tlm"));
  ASSERT_TRUE(report.ReportSwitchOn()) << "the user did turn it on";

  display.onPump = nullptr;
  Run("later.kss", log);
  EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("later.tlm"))), (std::vector<std::string>{"2 ", "3 "}));
}

TEST_F(DecodePassTest, ReportThatWouldBeTheLogIsRefusedAndTheLogKept) {
  const std::string log = enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2));
  struct Case {
    const char* name;
    std::function<std::string()> makeLog;  // returns the path the pass is given
  };
  const Case cases[] = {
      {"log named x.tlm", [&] { return dir.Write("x.tlm", log); }},
      {"link to the report's name",
       [&] {
         const std::string real = dir.Write("orbit.tlm", log);
         std::filesystem::create_symlink(real, dir.Path("orbit.kss"));
         return dir.Path("orbit.kss");
       }},
      {"report path set to the log",
       [&] {
         report.SetPathOverride(dir.Path("y.kss"));
         return dir.Write("y.kss", log);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.makeLog();
    const PassResult result = DecodeLogFile(state, display, &report, path);

    EXPECT_FALSE(result.reportStarted);
    EXPECT_NE(result.reportError.find("log itself"), std::string::npos) << result.reportError;
    EXPECT_EQ(ReadBytes(path), log);
    EXPECT_EQ(state.Frames.FrameCount(), 2) << "decoding goes on";
    report.SetPathOverride("");
  }
}

TEST_F(DecodePassTest, LogThatCannotBeOpenedChangesNothing) {
  Run("kept.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2)));
  display = RecordingDisplay{};
  std::filesystem::create_directory(dir.Path("folder.kss"));
  // A named pipe would wait for a writer, or never end: only regular files are logs.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.kss").c_str(), 0644), 0);
  for (const char* report : {"missing.tlm", "folder.tlm", "pipe.tlm"}) dir.Write(report, "an older report\r\n");

  for (const char* name : {"missing.kss", "folder.kss", "pipe.kss"}) {
    SCOPED_TRACE(name);
    const PassResult result = DecodeLogFile(state, display, &report, dir.Path(name));

    EXPECT_FALSE(result.logOpened);
    EXPECT_NE(result.logError.find(dir.Path(name)), std::string::npos) << result.logError;
    EXPECT_EQ(state.Frames.FrameCount(), 2);
    EXPECT_EQ(state.Frames(2).raw[1], 2);
    EXPECT_TRUE(display.calls.empty());
    EXPECT_EQ(display.sources, 0);
    EXPECT_EQ(report.ReportPath(), dir.Path("kept.tlm"));
  }
  for (const char* report : {"missing.tlm", "folder.tlm", "pipe.tlm"}) {
    EXPECT_EQ(ReadBytes(dir.Path(report)), "an older report\r\n") << report;
  }
}

TEST_F(DecodePassTest, ReportThatCannotBeWrittenIsReportedOnceAndDecodingGoesOn) {
  const std::string log = enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2));
  dir.Write("plain-file", "x");
  // Root ignores permission bits: these fail for anyone.
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"report path is a directory", [&] { std::filesystem::create_directory(dir.Path("dirlog.tlm")); }},
      {"report path under a regular file", [&] { report.SetPathOverride(dir.Path("plain-file/dirlog.tlm")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const PassResult result = Run("dirlog.kss", log);
    EXPECT_FALSE(result.reportStarted);
    EXPECT_NE(result.reportError.find("Cannot write the report"), std::string::npos) << result.reportError;
    EXPECT_EQ(state.Frames.FrameCount(), 2);
    report.SetPathOverride("");
  }
}

// Counts the blocks the pass asks for; fails from the second one on.
class FailingAppends : public ReportSink {
 public:
  explicit FailingAppends(TelemetryReport& real) : real_(real) {}
  bool ReportSwitchOn() const override { return real_.ReportSwitchOn(); }
  bool StartReport(const std::string& logPath, std::string& error) override {
    return real_.StartReport(logPath, error);
  }
  bool AppendReportBlock(const TelemetryFrame& record, std::string_view lastTimeText, std::string& error) override {
    ++appends;
    if (appends == 1) return real_.AppendReportBlock(record, lastTimeText, error);
    error = "failure " + std::to_string(appends);
    return false;
  }
  int appends = 0;

 private:
  TelemetryReport& real_;
};

TEST_F(DecodePassTest, BlocksStopAfterTheFirstFailedAppend) {
  FailingAppends failing(report);
  std::string log;
  for (std::uint8_t mark = 1; mark <= 4; ++mark) log += enc::TelemetryFrame(Marked(mark));
  const PassResult result = DecodeLogFile(state, display, &failing, dir.Write("fail.kss", log));

  EXPECT_EQ(failing.appends, 2);
  EXPECT_EQ(result.reportError, "failure 2");
  EXPECT_EQ(state.Frames.FrameCount(), 4);
  EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("fail.tlm"))), (std::vector<std::string>{"1 "}));
}

}  // namespace
}  // namespace korvan
