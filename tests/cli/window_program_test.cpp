// korvan-telemetry answers --help and --version on a machine without a display.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvan::cli
