// korvan-make-sample as a program: it follows korvan-decode's output rule (a received log is
// never replaced without --force, audio never goes into a log's name) and speaks with its voice.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchDir;

// exitCode stays -1 when the program could not be started or waited for, so a failed launch fails
// every exit-code expectation instead of matching one by chance.
struct Outcome {
  int exitCode = -1;
  std::string err;
};

// Runs the program with stdin and stdout on /dev/null and stderr captured in a file in the scratch
// directory, waits for it, then returns its exit code and all it wrote to stderr; a pid of zero or
// less, or a waitpid that returns another pid, gives back the default Outcome.
Outcome MakeSample(const ScratchDir& dir, const std::vector<std::string>& args) {
  const std::string errPath = dir.Path("captured.stderr");
  const pid_t pid = testing::StartProgram(KORVAN_MAKE_SAMPLE_BINARY, args, "/dev/null", "/dev/null", errPath);
  int status = 0;
  Outcome run;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return run;
  run.exitCode = testing::ExitCode(status);
  run.err = ReadBytes(errPath);
  return run;
}

TEST(MakeSample, AReceivedLogIsNeverReplacedWithoutForce) {
  const std::string received = std::string("\xC0\x00", 2) + "bytes a receiver recorded\xC0";
  // An empty existing means no file is written before the run; replaced means the output must end
  // up different from what was there and over 1000 bytes long.
  const struct {
    const char* name;
    std::string existing;  // empty: no file there before
    std::vector<std::string> args;
    int exitCode;
    std::string message;
    bool replaced;
  } cases[] = {
      {"live.kiss", received, {}, 2, "the sample would replace '", false},
      {"pass.kss", "text that happens to be there", {}, 2, "its name ends in .kss", false},
      {"capture.dat", received, {}, 2, "it starts with a KISS frame end byte", false},
      {"live.kiss", received, {"--force"}, 0, "live.kiss: ", true},
      {"notes.txt", "a file that is no log", {}, 0, "notes.txt: ", true},
      {"new.kss", "", {}, 0, "new.kss: ", true},
      // Audio named as a log would be read as a log of noise, whether or not a file is there.
      {"raw.kiss", "", {"--wav", "1200"}, 2, "--wav writes audio, not a log", false},
      {"raw.kiss", received, {"--force", "--wav", "1200"}, 2, "--wav writes audio, not a log", false},
      {"pass.wav", "", {"--wav", "1200"}, 0, "1200 bd audio", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The output path is always the last argument, after any options from the case.
    const std::string output = dir.Path(c.name);
    if (!c.existing.empty()) dir.Write(c.name, c.existing);
    std::vector<std::string> args = c.args;
    args.push_back(output);
    const Outcome run = MakeSample(dir, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // rfind at position 0 checks that stderr starts with the program's prefix, so every case,
    // refused or accepted, must print a prefixed message.
    EXPECT_EQ(run.err.rfind("korvan-make-sample: ", 0), 0u) << run.err;
    // Three outcomes: a replaced file holds a new sample; a refused run with no file before must
    // create none; a refused run with a file there must leave its bytes unchanged.
    if (c.replaced) {
      EXPECT_NE(ReadBytes(output), c.existing);
      EXPECT_GT(fs::file_size(output), 1000u);
    } else if (c.existing.empty()) {
      EXPECT_FALSE(fs::exists(output)) << "nothing is created";
    } else {
      EXPECT_EQ(ReadBytes(output), c.existing) << "the log stays as it was";
    }
  }
}

// The first name's file holds one byte 0xC0, a KISS frame end, so the run is refused with exit 2;
// the second name does not exist yet, so that run succeeds, and both messages must show the escape
// byte as the text \033[ rather than the raw byte.
TEST(MakeSample, MessagesEscapeControlCharactersInNames) {
  ScratchDir dir;
  const std::string coloured = dir.Path("\x1B[31mred.kiss");
  dir.Write("\x1B[31mred.kiss", std::string(1, '\xC0'));
  const Outcome refused = MakeSample(dir, {coloured});
  EXPECT_EQ(refused.exitCode, 2);
  const Outcome written = MakeSample(dir, {"--telemetry", "3", dir.Path("\x1B[32mgreen.kss")});
  EXPECT_EQ(written.exitCode, 0);
  for (const Outcome& run : {refused, written}) {
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << "no control character reaches the terminal";
    EXPECT_NE(run.err.find("\\033["), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace korvan
