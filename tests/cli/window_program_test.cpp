// korvan-telemetry on a machine without a display: --help and --version answered, anything
// else refused in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// A display number no X server on this machine answers on: neither its socket nor its lock.
std::string UnreachableDisplay() {
  for (int n = 97;; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
}

// Over ssh without X forwarding, or with a forwarding that is gone: a log, a mistyped option or
// nothing at all gets one line that says why, and exit 2 — not Qt's abort with advice about
// reinstalling.
TEST(WindowProgram, WithoutADisplaySaysSoInOneLine) {
  testing::ChildEnvironment none({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const std::string display = UnreachableDisplay();
  testing::ChildEnvironment gone({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"DISPLAY=" + display});
  const struct {
    const char* name;
    testing::ChildEnvironment& env;
    std::string says;  // what the line names besides "no display"
  } environments[] = {
      {"no display named", none, "DISPLAY and WAYLAND_DISPLAY are unset"},
      {"a display nobody serves", gone, "DISPLAY=" + display},
  };
  ScratchDir dir;
  const std::string log = dir.Write("pass.kss", "");
  const std::vector<std::vector<std::string>> runs = {{log}, {"--screenshott", "x.png", log}, {}};
  for (const auto& e : environments) {
    for (const auto& args : runs) {
      SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(args.size()) + " arguments");
      const pid_t pid = testing::StartProgram(KORVAN_TELEMETRY_BINARY, args, "/dev/null", dir.Path("out"),
                                              dir.Path("err"), e.env.Get());
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const std::string err = ReadBytes(dir.Path("err"));
      EXPECT_EQ(testing::ExitCode(status), 2) << err;
      EXPECT_TRUE(err.starts_with("korvan-telemetry: no display")) << err;
      EXPECT_NE(err.find(e.says), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(ReadBytes(dir.Path("out")), "");
    }
  }
}

}  // namespace
}  // namespace korvan::cli
