/*
 * Tests how a report path is derived from a log path, the exact bytes of the report header and of
 * each per-frame block, and how TelemetryReport writes them to disk. The free functions
 * DeriveReportPath, ReportHeader and ReportBlock are checked on their own and then used as the
 * expected output for the class tests, so each file the class writes must match them byte for
 * byte. The class tests cover a switch that starts on, StartReport emptying its target and writing
 * the header, each AppendReportBlock being on disk at once, error text, and an override path.
 */
#include "report/telemetry_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace korvan {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;

// Only the extension of the last path component is replaced. A dot in a folder name, or the
// leading dot of a hidden name, is kept. A name with no extension gets ".tlm" appended, as in
// "d/orbit", and "d/a.b.c" loses only ".c".
TEST(DeriveReportPath, ReplacesTheLastExtensionOfTheFileNameAndKeepsTheDirectory) {
  const struct {
    const char* log;
    const char* report;
  } cases[] = {
      {"logs/orbit1.kss", "logs/orbit1.tlm"},
      {"my.logs/orbit1.kss", "my.logs/orbit1.tlm"},
      {"d/a.b.c", "d/a.b.tlm"},
      {"d/orbit", "d/orbit.tlm"},
      {"orbit1.kss", "orbit1.tlm"},
      {"/home/op/pass.2027-05-03/orbit.v2.kss", "/home/op/pass.2027-05-03/orbit.v2.tlm"},
      // Two logs of one folder that differ only before the extension keep reports of their own.
      {"K1.2027-05-03.kss", "K1.2027-05-03.tlm"},
      {"K1.2027-05-04.kss", "K1.2027-05-04.tlm"},
      {"pass 2027.05.03.kss", "pass 2027.05.03.tlm"},
      // A leading dot makes a hidden name, not an extension.
      {".a.kss", ".a.tlm"},
      {"d/.b.kss", "d/.b.tlm"},
      {".kss", ".kss.tlm"},
      {"d.v2/.kss", "d.v2/.kss.tlm"},
      {"./pass.kss", "./pass.tlm"},
      {"./pass", "./pass.tlm"},
      {"pass.tlm", "pass.tlm"},  // StartReport refuses this one
  };
  // The streamed log path labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(DeriveReportPath(c.log), c.report) << c.log;
}

TEST(ReportText, HeaderIsTitleNoticeRuleAndBlankLine) {
  // The notice is pinned to 25 characters. Each header line ends in CR LF, and the rule is 54 '='
  // signs.
  EXPECT_EQ(kReportNotice.size(), 25u);
  EXPECT_EQ(ReportHeader(), "KORVAN Telemetry Decoder   " + std::string(kReportNotice) + "\r\n" + std::string(54, '=') +
                                "\r\n"
                                "\r\n");
}

TEST(ReportText, BlockKeepsColumnsAndTheClockTextAsReceived) {
  ChannelTable channels;
  InitChannels(channels);
  TelemetryFrame record;
  record.raw.fill(0);
  // Control bytes (a lone CR and a NUL among them) are part of the clock text as received.
  const std::string clock = std::string("lead\r\0\x01\x7F", 8) + "\xB0 Time is" + std::string(46, '.');
  const std::string block = ReportBlock(channels, record, clock);

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = block.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(block.substr(start, end - start));
  }
  // The lines are a blank line, the clock, a rule of 72 dashes, one line per channel, and a
  // closing blank line.
  ASSERT_EQ(lines.size(), 63u);
  EXPECT_EQ(block.size() - block.rfind("\r\n"), 2u) << "ends with a line end";
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], clock);
  EXPECT_EQ(lines[2], std::string(72, '-'));
  EXPECT_EQ(lines[62], "");
  for (int k = 0; k < kChannelCount; ++k) {
    const std::string& line = lines[static_cast<std::size_t>(3 + k)];
    const std::string value(Conversions().Text(k, 0));
    // Each name is padded so that its colon sits at column 19. Then come two spaces, the converted
    // value of raw 0, one space and the channel's unit.
    EXPECT_EQ(line.find(':'), 19u) << line;  // one column for every colon
    EXPECT_EQ(line.substr(19, 4 + value.size()), ":  " + value + " ") << line;
    EXPECT_EQ(line.substr(23 + value.size()), channels[static_cast<std::size_t>(k)].unit) << line;
  }
  // Channel 34 shows how a line ends in the separating space when its unit text adds nothing after
  // "-6.113".
  EXPECT_EQ(lines[3 + 34], "BCR Set Point      :  -6.113 ");
}

class TelemetryReportTest : public ::testing::Test {
 protected:
  // The channels are filled in the constructor body, which runs after report has been built from
  // them.
  TelemetryReportTest() { InitChannels(channels); }
  ChannelTable channels;
  TelemetryReport report{channels};
  ScratchDir dir;
  std::string error;
};

TEST_F(TelemetryReportTest, SwitchStartsOnAndToggles) {
  EXPECT_TRUE(report.ReportSwitchOn());
  report.ToggleReportSwitch();
  EXPECT_FALSE(report.ReportSwitchOn());
  report.ToggleReportSwitch();
  EXPECT_TRUE(report.ReportSwitchOn());
}

// The 10000 bytes already in pass.tlm prove that StartReport truncates rather than appends. The
// file is reread after every block, so output still held in a buffer would fail.
TEST_F(TelemetryReportTest, StartEmptiesAnOldReportAndEveryBlockIsOnDiskAtOnce) {
  dir.Write("pass.tlm", std::string(10000, 'x'));
  ASSERT_TRUE(report.StartReport(dir.Path("pass.kss"), error)) << error;
  EXPECT_EQ(report.ReportPath(), dir.Path("pass.tlm"));
  std::string expected = ReportHeader();
  EXPECT_EQ(ReadBytes(dir.Path("pass.tlm")), expected);

  TelemetryFrame record;
  for (int n = 1; n <= 3; ++n) {
    // A different first byte makes each block distinct.
    record.raw[0] = static_cast<std::uint8_t>(n);
    ASSERT_TRUE(report.AppendReportBlock(record, "clock", error)) << error;
    expected += ReportBlock(channels, record, "clock");
    EXPECT_EQ(ReadBytes(dir.Path("pass.tlm")), expected) << "after block " << n;
  }
}

// Appending must open the file by path again and create it. The recreated file then holds only the
// block, without the header.
TEST_F(TelemetryReportTest, AppendRecreatesAReportRemovedDuringThePass) {
  ASSERT_TRUE(report.StartReport(dir.Path("gone.kss"), error));
  std::filesystem::remove(dir.Path("gone.tlm"));
  ASSERT_TRUE(report.AppendReportBlock(TelemetryFrame{}, "", error)) << error;
  EXPECT_EQ(ReadBytes(dir.Path("gone.tlm")), ReportBlock(channels, TelemetryFrame{}, ""));
}

// The override points below a regular file, so opening fails with "Not a directory". The error
// must name both the path and that reason.
TEST_F(TelemetryReportTest, FailuresSayWhatAndWhere) {
  dir.Write("file", "x");
  report.SetPathOverride(dir.Path("file/r.tlm"));
  EXPECT_FALSE(report.StartReport(dir.Path("log.kss"), error));
  EXPECT_NE(error.find(dir.Path("file/r.tlm")), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

  error.clear();
  // A failed start leaves nothing to append to, so the next block fails too.
  EXPECT_FALSE(report.AppendReportBlock(TelemetryFrame{}, "", error));
  EXPECT_NE(error.find("Cannot append"), std::string::npos) << error;
}

TEST_F(TelemetryReportTest, OverrideWinsOverTheDerivedPath) {
  report.SetPathOverride(dir.Path("elsewhere.txt"));
  ASSERT_TRUE(report.StartReport(dir.Path("pass.kss"), error)) << error;
  EXPECT_EQ(ReadBytes(dir.Path("elsewhere.txt")), ReportHeader());
  EXPECT_FALSE(testing::Exists(dir.Path("pass.tlm")));

  // An empty override falls back to the path derived from the log.
  report.SetPathOverride("");
  ASSERT_TRUE(report.StartReport(dir.Path("pass.kss"), error)) << error;
  EXPECT_TRUE(testing::Exists(dir.Path("pass.tlm")));
}

}  // namespace
}  // namespace korvan
