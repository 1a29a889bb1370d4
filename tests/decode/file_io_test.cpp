/*
 * Tests SameFile, which must compare paths by where they resolve, and WriteAll with
 * DescribeFileError, which must report the bytes written, leave errno set and turn it into text.
 */
#include "decode/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/scratch_dir.h"

namespace korvan {
namespace {

TEST(SameFile, ExistingLinksAndNotYetExistingPathsResolveAlike) {
  testing::ScratchDir dir;
  const std::string log = dir.Write("logs/pass.kss", "bytes");
  std::filesystem::create_symlink(log, dir.Path("link.kss"));
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {log, dir.Path("link.kss"), true},
      {log, dir.Path("logs/../logs/pass.kss"), true},
      {dir.Path("logs/new.tlm"), dir.Path("logs/./new.tlm"), true},  // neither exists yet
      {log, dir.Path("logs/pass.tlm"), false},
      {dir.Path("logs/a.tlm"), dir.Path("logs/b.tlm"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WriteAll, ReportsHowMuchWasWrittenAndWhyItStopped) {
  // /dev/full opens but fails every write with ENOSPC, so WriteAll writes 0 bytes; the test is
  // skipped where the device is absent.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // Clearing errno first shows the ENOSPC comes from this write.
  errno = 0;
  EXPECT_EQ(WriteAll(full, "bytes"), 0u);
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  EXPECT_EQ(DescribeFileError("Cannot write", "x.tlm", ENOSPC), "Cannot write 'x.tlm': No space left on device");
}

}  // namespace
}  // namespace korvan
