// What only the SQLite file has: its pragmas, its value columns read as SQLite reals, the
// summary against SQL over those columns, and the files it must refuse untouched.

#include "archive/sqlite/sqlite_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>

#include "archive/sqlite/schema.h"
#include "decode/telemetry.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvan::archive {
namespace {

using testing::ArchiveFixture;
using testing::Backend;
using testing::QueryInt;
using testing::QueryText;
using testing::ReadBytes;
using testing::SmallLog;

// What only the SQLite file has: its pragmas, its value columns read as SQLite reals, and the
// files it refuses.
class SqliteArchiveTest : public ::testing::Test, protected ArchiveFixture {
 protected:
  SqliteArchiveTest() : ArchiveFixture(Backend::Sqlite) {}
};

TEST_F(SqliteArchiveTest, ImportKeepsFramesValuesTimesAndTheLog) {
  const ImportResult r = Import("pass.kss", {"a", "T1", "b", "B:hello\xB0", "c", "T2", "d"}, "ZX1GND");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.alreadyArchived);
  EXPECT_EQ(r.counts.newTelemetry, 4);
  EXPECT_EQ(r.counts.newTimeFrames, 2);
  EXPECT_EQ(r.counts.newBulletins, 1);

  EXPECT_EQ(QueryInt(Path(), "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(QueryText(Path(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(QueryText(Path(), "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(QueryText(Path(), "SELECT name || '|' || unit FROM channels WHERE channel IN (1, 20) ORDER BY channel"),
            "RX D S-Meter|\nRX Temp|\xC2\xB0"
            "C\n");
  const std::string log = ReadBytes(dir.Path("pass.kss"));
  EXPECT_EQ(QueryText(Path(), "SELECT path || '|' || size || '|' || length(sha256) || '|' || station FROM logs"),
            dir.Path("pass.kss") + "|" + std::to_string(log.size()) + "|64|ZX1GND\n");

  // The clocks before and after each frame, frame numbers of the log, raw readings as they came.
  EXPECT_EQ(QueryText(Path(),
                      "SELECT frame_number || ' ' || coalesce(t.satellite_time, '-') || ' ' || "
                      "coalesce(t.satellite_time_before, '-') || ' ' || hex(substr(raw, 1, 2)) || ' ' || length(raw) "
                      "FROM telemetry t JOIN telemetry_sources USING (frame_id) ORDER BY frame_number"),
            "1 - 2027-05-03T09:12:30Z 6161 59\n2 2027-05-03T09:12:30Z 2027-05-03T09:13:00Z 6262 59\n"
            "3 2027-05-03T09:12:30Z 2027-05-03T09:13:00Z 6363 59\n4 2027-05-03T09:13:00Z - 6464 59\n");
  EXPECT_EQ(QueryText(Path(), "SELECT hex(text) || ' ' || satellite_time FROM bulletins"),
            "68656C6C6FB0 2027-05-03T09:12:30Z\n");
  EXPECT_EQ(QueryText(Path(), "SELECT satellite_time FROM time_frames ORDER BY time_frame_id"),
            "2027-05-03T09:12:30Z\n2027-05-03T09:13:00Z\n");

  // Every value column holds the number the value text shows.
  Database db;
  db.Open(Path(), SQLITE_OPEN_READONLY);
  Statement values(
      db, "SELECT raw, " + [] {
        std::string columns;
        for (int k = 0; k < kChannelCount; ++k)
          columns += (k ? ", ch" : "ch") + std::string(k < 10 ? "0" : "") + std::to_string(k);
        return columns;
      }() + " FROM telemetry");
  int rows = 0;
  while (values.Step()) {
    ++rows;
    const auto raw = static_cast<std::uint8_t>(values.Blob(0)[0]);
    for (int k = 0; k < kChannelCount; ++k) {
      const std::string_view text = Conversions().Text(k, raw);
      double expected = 0;
      std::from_chars(text.data(), text.data() + text.size(), expected);
      EXPECT_EQ(values.Real(1 + k), expected) << "channel " << k << " raw " << int{raw};
    }
  }
  EXPECT_EQ(rows, 4);
}

// The summary counts readings instead of reading the value columns: it must still give
// what SQL over those columns gives, on every channel (offsets, scales and raw counts alike).
TEST_F(SqliteArchiveTest, SummaryStatisticsAreThoseOfTheArchivedValues) {
  ASSERT_TRUE(Import("one.kss", {"a", "T1", "m", "z", "m", "T2", "q"}).ok);
  ASSERT_TRUE(Import("two.kss", {"T40", "b", "y", "B:x"}).ok);
  SqliteStore archive(Path(), {.mode = OpenMode::Read});
  const ArchiveSummary s = archive.Summarize({});
  for (int k = 0; k < kChannelCount; ++k) {
    SCOPED_TRACE("channel " + std::to_string(k));
    const std::string column = ValueColumn(k);
    Statement stats(archive.Db(),
                    "SELECT min(" + column + "), max(" + column + "), avg(" + column + ") FROM telemetry");
    ASSERT_TRUE(stats.Step());
    const ChannelSummary& c = s.channels[static_cast<std::size_t>(k)];
    EXPECT_EQ(c.min, stats.Real(0));
    EXPECT_EQ(c.max, stats.Real(1));
    EXPECT_NEAR(c.mean, stats.Real(2), 1e-9 * (1 + std::abs(stats.Real(2))));
  }
}

// Whatever is wrong with the archive path: a message, and no byte written anywhere.
TEST_F(SqliteArchiveTest, ArchivesThatCannotBeUsedAreRefusedUntouched) {
  const std::string sqliteOfAnother = dir.Path("other.db");
  {
    Database db;
    db.Open(sqliteOfAnother, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Exec("CREATE TABLE notes (x); INSERT INTO notes VALUES (1)");
  }
  const std::string newer = dir.Path("newer.db");
  const std::string corrupt = dir.Path("corrupt.db");
  ASSERT_TRUE(Import("a.kss", {"T1", "a"}).ok);
  std::filesystem::copy_file(Path(), newer);
  std::filesystem::copy_file(Path(), corrupt);
  {
    Database db;
    db.Open(newer, SQLITE_OPEN_READWRITE);
    db.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  {
    // The schema table's page: its records become noise.
    std::string bytes = ReadBytes(corrupt);
    const std::size_t pageSize = (static_cast<std::uint8_t>(bytes[16]) << 8 | static_cast<std::uint8_t>(bytes[17])) == 1
                                     ? 65536
                                     : static_cast<std::uint8_t>(bytes[16]) << 8 | static_cast<std::uint8_t>(bytes[17]);
    for (std::size_t i = 200; i < pageSize && i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    dir.Write("corrupt.db", bytes);
  }
  std::filesystem::create_directory(dir.Path("folder"));
  const std::string text = dir.Write("notes.txt", "These are not the frames you are looking for.\n");
  dir.Write("plain", "x");
  const std::string dangling = dir.Path("dangling.db");
  std::filesystem::create_symlink(dir.Path("nowhere.db"), dangling);

  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.Path("folder"), "it is a directory"},
      {text, "not an SQLite archive"},
      {sqliteOfAnother, "another program"},
      {newer, "newer version"},
      {corrupt, "corrupt"},
      {dir.Path("plain/archive.db"), "Not a directory"},
      {dir.Path("missing/archive.db"), "No such file or directory"},
      {dangling, "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const bool existed = std::filesystem::is_regular_file(c.path);
    const std::string before = existed ? ReadBytes(c.path) : "";
    const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir.Path("")), {});
    try {
      OpenArchive(c.path);
      ADD_FAILURE() << "opened";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
    if (existed) {
      EXPECT_EQ(ReadBytes(c.path), before);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")), {}), filesBefore);
  }
}

// What the sqlite3 program says and how it ends, run on the archive as another process.
struct Sqlite3Run {
  int exit = -1;
  std::string out, err;
};

Sqlite3Run RunSqlite3(testing::ScratchDir& dir, const std::string& archive, const std::string& sql) {
  const pid_t child = testing::StartProgram("/usr/bin/sqlite3", {archive, sql}, "/dev/null", dir.Path("sqlite3.out"),
                                            dir.Path("sqlite3.err"));
  Sqlite3Run run;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child) run.exit = testing::ExitCode(status);
  run.out = ReadBytes(dir.Path("sqlite3.out"));
  run.err = ReadBytes(dir.Path("sqlite3.err"));
  return run;
}

// A file dialog or a thumbnailer in the window's process opens and closes the archive's files;
// for POSIX locks, any close releases all the process's locks on the file. Another program then
// took the archive for unused, and at its close checkpointed and deleted the log our connection
// went on writing into: everything written after was lost.
TEST_F(SqliteArchiveTest, LocksSurviveTheProcessClosingTheArchivesFiles) {
  std::unique_ptr<Store> store = OpenArchive(Path());
  ASSERT_TRUE(ImportLog(*store, dir.Write("a.kss", SmallLog({"T1", "a", "b", "c"})), "ZX1GND").ok);
  const std::string wal = Path() + "-wal";
  const auto peekAtTheFiles = [&] {
    for (const std::string& file : {Path(), wal, Path() + "-shm"}) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << file;
      char first[16];
      EXPECT_GE(::read(fd, first, sizeof first), 0);
      ::close(fd);
    }
  };
  ASSERT_TRUE(std::filesystem::exists(wal));

  // While our write transaction is open, another program cannot begin one.
  store->Begin();
  peekAtTheFiles();
  const Sqlite3Run blocked = RunSqlite3(dir, Path(), "PRAGMA busy_timeout = 0; BEGIN IMMEDIATE; COMMIT;");
  EXPECT_NE(blocked.exit, 0);
  EXPECT_NE(blocked.err.find("locked"), std::string::npos) << blocked.err;
  store->Rollback();

  // Another program reads and closes: the log stays ours, and every frame written after it is kept.
  peekAtTheFiles();
  EXPECT_EQ(RunSqlite3(dir, Path(), "SELECT count(*) FROM telemetry").out, "3\n");
  EXPECT_TRUE(std::filesystem::exists(wal));
  ASSERT_TRUE(ImportLog(*store, dir.Write("b.kss", SmallLog({"T5", "d", "e"})), "ZX1GND").ok);
  peekAtTheFiles();
  EXPECT_EQ(RunSqlite3(dir, Path(), "SELECT count(*) FROM telemetry").out, "5\n");
  ASSERT_TRUE(ImportLog(*store, dir.Write("c.kss", SmallLog({"T9", "f"})), "ZX1GND").ok);
  EXPECT_EQ(store->Summarize({}).telemetry, 6);
  EXPECT_EQ(RunSqlite3(dir, Path(), "SELECT count(*) FROM telemetry").out, "6\n");

  // Our last connection's close still lets go: the next program is the archive's only user, and
  // folds the log into it as it leaves.
  store.reset();
  EXPECT_EQ(RunSqlite3(dir, Path(), "SELECT count(*) FROM telemetry").out, "6\n");
  EXPECT_FALSE(std::filesystem::exists(wal));
}

// Root writes whatever the mode says: as root, the archive is opened by a child that became the
// unprivileged user nobody, in a folder of its own (as a user's archive is, write-protected in
// the user's folder).
TEST_F(SqliteArchiveTest, AWriteProtectedArchiveIsRefused) {
  ASSERT_TRUE(Import("a.kss", {"T1", "a"}).ok);
  ::chmod(Path().c_str(), 0444);
  const auto open = [&]() -> std::string {
    try {
      OpenArchive(Path());
      return "opened";
    } catch (const ArchiveError& e) {
      return e.what();
    }
  };
  std::string message;
  if (::geteuid() != 0) {
    message = open();
  } else {
    using testing::kNobody;
    ASSERT_EQ(::chown(std::filesystem::path(Path()).parent_path().c_str(), kNobody, kNobody), 0);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(told[0]);
      const std::string said = testing::BecomeUser(kNobody) ? open() : "could not become the user nobody";
      const bool written = ::write(told[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(told[1]);
    char block[512];
    for (ssize_t got; (got = ::read(told[0], block, sizeof block)) > 0;) message.append(block, got);
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "the child ended with status " << status;
  }
  EXPECT_NE(message.find("cannot write the archive"), std::string::npos) << message;
}

}  // namespace
}  // namespace korvan::archive
