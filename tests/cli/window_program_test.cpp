// korvan-telemetry on a machine without a display: --help and --version answered, anything
// else refused in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/decoder_process.h"
#include "tests/support/scratch_dir.h"

namespace korvan::cli {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;

TEST(WindowProgram, HelpAndVersionNeedNoDisplay) {
  // The environment of a machine without any display, and no platform chosen for Qt.
  testing::ChildEnvironment env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});

  ScratchDir dir;
  const struct {
    const char* option;
    const char* expected;  // the start of standard output
  } cases[] = {
      {"--version", "korvan-telemetry 1.0 beta\n"},
      {"--help", "Usage: "},
      {"-h", "Usage: "},
  };
  for (const auto& c : cases) {
    const pid_t pid = testing::StartProgram(KORVAN_TELEMETRY_BINARY, {c.option}, "/dev/null", dir.Path("out"),
                                            dir.Path("err"), env.Get());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing::ExitCode(status), 0) << c.option << ": " << ReadBytes(dir.Path("err"));
    EXPECT_TRUE(ReadBytes(dir.Path("out")).starts_with(c.expected)) << ReadBytes(dir.Path("out"));
  }
  EXPECT_NE(ReadBytes(dir.Path("out")).find("--screenshot"), std::string::npos);
}

// Over ssh without X forwarding, say: a log, a mistyped option or nothing at all gets one line
// that says why, and exit 2 — not Qt's abort with advice about reinstalling.
TEST(WindowProgram, WithoutADisplaySaysSoInOneLine) {
  testing::ChildEnvironment env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  ScratchDir dir;
  const std::string log = dir.Write("pass.kss", "");
  const std::vector<std::vector<std::string>> runs = {{log}, {"--screenshott", "x.png", log}, {}};
  for (const auto& args : runs) {
    const pid_t pid =
        testing::StartProgram(KORVAN_TELEMETRY_BINARY, args, "/dev/null", dir.Path("out"), dir.Path("err"), env.Get());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string err = ReadBytes(dir.Path("err"));
    EXPECT_EQ(testing::ExitCode(status), 2) << err;
    EXPECT_TRUE(err.starts_with("korvan-telemetry: no display")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadBytes(dir.Path("out")), "");
  }
}

}  // namespace
}  // namespace korvan::cli
