/*
 * Tests HeldOutput, which writes through a replaceable write function and holds the bytes the disk
 * refuses. It writes those bytes on Retry and reports what happened in text fetched with TakeNews.
 * A FillingDisk functor replaces the write call: it gives short writes and then ENOSPC once a set
 * size is reached, until spaceBack is set. The tests cover recovery without a gap, giving up once
 * too much is held, and the three open modes, including a FIFO with no reader.
 */
#include "decode/held_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvan {
namespace {

namespace fs = std::filesystem;

// Reads the file as binary so the comparison sees every byte.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes depend on position and seed modulo 251, so a shifted, repeated or missing chunk changes
// the file contents.
std::string Pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed)) % 251);
  return bytes;
}

class HeldOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvan-held-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place, hence the writable string; each test gets its own
    // directory, removed in TearDown.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A disk that fills up once the file holds `full` bytes and gets space back on demand.
struct FillingDisk {
  std::size_t full;
  bool spaceBack = false;
  std::size_t onDisk = 0;
  ssize_t operator()(int fd, const void* data, std::size_t size) {
    // Only a write that would pass `full` is cut short. Once the file holds `full` bytes, every
    // call fails with ENOSPC.
    if (!spaceBack && onDisk + size > full) {
      if (onDisk >= full) {
        errno = ENOSPC;
        return -1;
      }
      size = full - onDisk;  // a short write, as a filling disk gives
    }
    const ssize_t n = ::write(fd, data, size);
    // Counts only the bytes the real write took, so a short or failed real write keeps onDisk
    // right.
    if (n > 0) onDisk += static_cast<std::size_t>(n);
    return n;
  }
};

TEST_F(HeldOutputTest, AFullDiskLeavesNoHoleOnceSpaceComesBack) {
  HeldOutput out("recording");
  std::string error;
  ASSERT_TRUE(out.Open((dir_ / "rec.kss").string(), HeldOutput::Mode::NewOrEmpty, error)) << error;
  // Held through shared_ptr so the lambda given to HeldOutput and the test share one disk, letting
  // the test give space back later.
  auto disk = std::make_shared<FillingDisk>(FillingDisk{40960});
  out.SetWriteFunction([disk](int fd, const void* data, std::size_t size) { return (*disk)(fd, data, size); });

  std::string stream;
  for (int i = 0; i < 80; ++i) {
    const std::string chunk = Pattern(1000, i);
    stream += chunk;
    out.Write(chunk);
    // Chunk 40 is the first one cut short (40000 + 1000 passes 40960), so the error news is there
    // by chunk 41.
    if (i == 41) {
      const std::string news = out.TakeNews();
      EXPECT_NE(news.find("Cannot write the recording '"), std::string::npos) << news;
      EXPECT_NE(news.find("No space left on device"), std::string::npos) << news;
    }
  }
  // Exactly 40960 of the 80000 bytes reach the file; the other 39040 are held, not dropped.
  EXPECT_EQ(out.BytesWritten(), 40960);
  EXPECT_EQ(out.BytesHeld(), 80000u - 40960u);
  // A Retry that still fails adds no news, so the failure is reported only once.
  out.Retry();  // still full
  EXPECT_EQ(out.TakeNews(), "");

  disk->spaceBack = true;
  out.Retry();
  EXPECT_EQ(out.BytesHeld(), 0u);
  EXPECT_NE(out.TakeNews().find("is written again; nothing was lost"), std::string::npos);
  const std::string tail = Pattern(500, 99);
  stream += tail;
  out.Write(tail);
  out.Close();
  EXPECT_EQ(out.BytesGiven(), 80500);
  EXPECT_EQ(out.BytesWritten(), 80500);
  EXPECT_FALSE(out.Failed());
  // The file equals every chunk in order plus the tail, so the held bytes went out before any
  // later bytes.
  EXPECT_TRUE(ReadFile(dir_ / "rec.kss") == stream);
}

TEST_F(HeldOutputTest, FallingTooFarBehindEndsTheOutputLoudlyAndCleanly) {
  HeldOutput out("CSV file", 4096);
  std::string error;
  ASSERT_TRUE(out.Open((dir_ / "live.csv").string(), HeldOutput::Mode::Replace, error)) << error;
  auto disk = std::make_shared<FillingDisk>(FillingDisk{1000});
  out.SetWriteFunction([disk](int fd, const void* data, std::size_t size) { return (*disk)(fd, data, size); });
  const std::string bytes = Pattern(6000, 1);
  // After the first 1000 bytes every write is held. With 6000 bytes given, 5000 are held, which is
  // past the 4096 given to the constructor, and the output fails.
  for (std::size_t at = 0; at < bytes.size(); at += 500) out.Write(std::string_view(bytes).substr(at, 500));
  EXPECT_TRUE(out.Failed());
  const std::string news = out.TakeNews();
  EXPECT_NE(news.find("The CSV file '"), std::string::npos) << news;
  EXPECT_NE(news.find("ends at byte 1000"), std::string::npos) << news;
  // Space coming back after the failure does not restart writing: the Retry and the Write after it
  // leave the file at 1000 bytes.
  disk->spaceBack = true;
  out.Retry();
  out.Write("more");
  out.Close();
  // Nothing after the point where it gave up: a short file, not one with a hole.
  EXPECT_EQ(ReadFile(dir_ / "live.csv"), bytes.substr(0, 1000));
}

TEST_F(HeldOutputTest, OpenModesAndPipesWithoutAReader) {
  std::ofstream(dir_ / "kept", std::ios::binary) << "kept";
  std::ofstream(dir_ / "old", std::ios::binary) << "old";
  std::ofstream(dir_ / "empty", std::ios::binary);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  std::string error;
  {
    HeldOutput out("recording");
    // NewOrEmpty refuses a file with content and says how many bytes it has, but it accepts an
    // existing empty file.
    EXPECT_FALSE(out.Open((dir_ / "kept").string(), HeldOutput::Mode::NewOrEmpty, error));
    EXPECT_NE(error.find("already holds 4 bytes"), std::string::npos) << error;
    EXPECT_TRUE(out.Open((dir_ / "empty").string(), HeldOutput::Mode::NewOrEmpty, error)) << error;
    out.Write("new");
  }
  {
    HeldOutput out("recording");
    // Append keeps the existing bytes and Replace discards them; the files are read only after the
    // block ends and both outputs are destroyed.
    EXPECT_TRUE(out.Open((dir_ / "kept").string(), HeldOutput::Mode::Append, error)) << error;
    out.Write("+more");
    HeldOutput csv("CSV file");
    EXPECT_TRUE(csv.Open((dir_ / "old").string(), HeldOutput::Mode::Replace, error)) << error;
    csv.Write("fresh");
  }
  EXPECT_EQ(ReadFile(dir_ / "kept"), "kept+more");
  EXPECT_EQ(ReadFile(dir_ / "old"), "fresh");
  EXPECT_EQ(ReadFile(dir_ / "empty"), "new");
  HeldOutput out("recording");
  EXPECT_FALSE(out.Open((dir_ / "pipe").string(), HeldOutput::Mode::NewOrEmpty, error));  // no reader: not waited for
  EXPECT_NE(error.find("Cannot open the recording"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvan
