// The pass writing its report: the exact bytes, a later pass replacing it, the report switch
// flipped during a pass, and reports or logs that cannot be used.

#include "decode/decode_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/decode/decode_pass_fixture.h"

namespace korvan::testing {
namespace {

// Same fixture, its own suite: these tests are about the report a pass writes.
class DecodePassReportTest : public DecodePassTest {};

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

TEST_F(DecodePassReportTest, ReportBytesOfATwoFrameLog) {
  // Control bytes and a code-page byte in the clock text go into the report as they are.
  const std::string clock = Clock("09:12:05").substr(0, 60) + "\x01\xB0\x7F";
  Raw second = Filled(0);
  second[0] = 255;  // 9.202 - 22.9245 = -13.7225: the half goes away from zero
  // Channel 20 at 200 turns the zero-reading 101.05 °C line into -19.97 °C, showing the scaling
  // runs through the reading and is not a constant.
  second[20] = 200;
  Run("two.kss", enc::TelemetryFrame(Filled(0)) + enc::TimeFrame(clock) + enc::TelemetryFrame(second));

  const std::string rule72(72, '-');
  // The header is three lines, matching kHeaderLines: the title, a rule of 54 '=' and an empty
  // line, each ended by CRLF.
  std::string expected = "KORVAN Telemetry Decoder   Open decoder for KORVAN-1\r\n" + std::string(54, '=') + "\r\n\r\n";
  for (int block = 1; block <= 2; ++block) {
    // Each block opens with an empty line. The clock line is empty for block 1 because its
    // telemetry frame comes before any time frame, and it holds the time frame's text for block 2.
    // A 72-dash rule follows, then one line per channel, then a closing empty line.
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

// Running the same log twice gives byte-identical reports, so a pass rewrites its report rather
// than appending to it. The later one-frame run leaves only block "7 ", so none of the earlier
// blocks survive.
TEST_F(DecodePassReportTest, SecondPassReplacesTheReport) {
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
  // Each number counts pumps within one pass, starting at 1, because the test resets display.pumps
  // before every run.
  std::vector<int> togglesAfterPump;  // pump numbers after which the user clicks the switch
  std::vector<std::string> reported;  // marks of the frames in this pass's report
};

// With the switch on at the start, turning it off after pump 2 keeps frames 1 and 2. Turning it
// off after 1 and on after 3 drops frames 2 and 3 but keeps 4 and 5, so a report already started
// in this pass takes blocks again once the switch is back on.
TEST_F(DecodePassReportTest, SwitchToggledDuringAPassAffectsOnlyThisPassesReport) {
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
    // The hook captures the current case by reference and is replaced on the next iteration, so
    // each case sees only its own toggles.
    display.onPump = [&](int pump) {
      for (int t : c.togglesAfterPump) {
        if (t == pump) report.ToggleReportSwitch();
      }
    };
    display.pumps = 0;
    Run("toggle.kss", log);
    EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("toggle.tlm"))), c.reported);
    // The store is filled from every telemetry frame whether or not a block was written, so the
    // count stays 5 in every case.
    EXPECT_EQ(state.Frames.FrameCount(), 5) << "the store does not depend on the switch";
  }
}

// With the switch off when the pass begins, no report is started. Turning it on after pump 1 does
// not start one mid-pass or reuse the previous log's report. The earlier file and ReportPath stay
// as they were, and only the next pass writes later.tlm.
TEST_F(DecodePassReportTest, SwitchTurnedOnDuringAPassWaitsForTheNextPass) {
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

  // The hook is cleared so the second run does not toggle the now-on switch back off after its
  // first pump.
  display.onPump = nullptr;
  Run("later.kss", log);
  EXPECT_EQ(ReportedMarks(ReadBytes(dir.Path("later.tlm"))), (std::vector<std::string>{"2 ", "3 "}));
}

// Each case makes the report's path equal the log, by an extension that is already the report's,
// by a link whose report name is the real log, or by an override. The pass refuses with an error
// naming the log itself, leaves the log's bytes unchanged and still decodes both frames.
TEST_F(DecodePassReportTest, ReportThatWouldBeTheLogIsRefusedAndTheLogKept) {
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
         // The log is opened through orbit.kss, whose report name orbit.tlm is the very file the
         // link points to.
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
    // The override is cleared so the next case falls back to the name derived from its log.
    report.SetPathOverride("");
  }
}

// A missing path, a directory and a named pipe all fail to open. After each failure the earlier
// pass's two records, its report path and the display stay untouched.
TEST_F(DecodePassReportTest, LogThatCannotBeOpenedChangesNothing) {
  Run("kept.kss", enc::TelemetryFrame(Marked(1)) + enc::TelemetryFrame(Marked(2)));
  // A fresh display means any recorded call could only come from the failed passes.
  display = RecordingDisplay{};
  std::filesystem::create_directory(dir.Path("folder.kss"));
  // A named pipe would wait for a writer, or never end: only regular files are logs.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.kss").c_str(), 0644), 0);
  // An older report under each derived name shows that a log which fails to open never creates,
  // truncates or rewrites its report.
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

// A directory sitting at the report's name and a report path below a regular file both make the
// report unwritable. Each gives the "Cannot write the report" error while all frames are still
// decoded into the store.
TEST_F(DecodePassReportTest, ReportThatCannotBeWrittenIsReportedOnceAndDecodingGoesOn) {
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
    // Clearing the override after every case keeps the second case from leaking into later runs.
    report.SetPathOverride("");
  }
}

// Counts the blocks the pass asks for; fails from the second one on.
class FailingAppends : public ReportSink {
 public:
  // Holds a reference to the real report, which must outlive this sink. Switch state and
  // StartReport pass straight through to it.
  explicit FailingAppends(TelemetryReport& real) : real_(real) {}
  bool ReportSwitchOn() const override { return real_.ReportSwitchOn(); }
  bool StartReport(const std::string& logPath, std::string& error) override {
    return real_.StartReport(logPath, error);
  }
  // Only the first call reaches the real report, so one genuine block is written. Later calls set
  // the error to "failure N" and return false without writing.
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

// After the first failed append the pass asks for no more blocks. That failure is the only other
// call, so appends is 2 rather than 4, and its text becomes reportError. All four frames are still
// stored, and the file holds only block 1.
TEST_F(DecodePassReportTest, BlocksStopAfterTheFirstFailedAppend) {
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
}  // namespace korvan::testing
