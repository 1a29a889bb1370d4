// The archive library: import, the identity rule and the reads, on each storage (SQLite and
// PostgreSQL, one suite); the SQLite file's own schema and the files it must refuse.

#include "archive/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/import.h"
#include "archive/sqlite/schema.h"
#include "archive/sqlite/sqlite_store.h"
#include "decode/decode_pass.h"
#include "decode/satellite_time.h"
#include "decode/telemetry.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_frames.h"

namespace korvan::archive {
namespace {

using testing::Archives;
using testing::Backend;
using testing::QueryInt;
using testing::QueryText;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::SmallLog;

class ArchiveFixture {
 protected:
  explicit ArchiveFixture(Backend backend) : archives(backend) {}
  // Imports the log made of items (written as name) and returns what the import said.
  ImportResult Import(const std::string& name, const std::vector<std::string>& items, const std::string& station = "") {
    const std::string path = dir.Write(name, SmallLog(items));
    return ImportLog(*OpenArchive(Path()), path, station);
  }
  std::string Path() { return archives.Location(); }
  std::int64_t Count(const std::string& table) { return archives.Count(table); }
  // Telemetry rows as "<letter><number of sources>" in archive order.
  std::string Rows() {
    return archives.Text("SELECT " + archives.FirstByte("raw") +
                         " || (SELECT count(*) FROM telemetry_sources s WHERE s.frame_id = t.frame_id) FROM telemetry "
                         "t ORDER BY frame_id");
  }
  ScratchDir dir;
  Archives archives;
};

// The suite every storage passes.
class ArchiveTest : public ::testing::TestWithParam<Backend>, protected ArchiveFixture {
 protected:
  ArchiveTest() : ArchiveFixture(GetParam()) {}
  void SetUp() override {
    if (std::string why; archives.Unavailable(why)) GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(Storage, ArchiveTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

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

TEST_P(ArchiveTest, TheSameLogAgainAddsNothingAndSaysSo) {
  ASSERT_TRUE(Import("pass.kss", {"T1", "a", "b", "B:x"}).ok);
  const ImportResult again = Import("copy.kss", {"T1", "a", "b", "B:x"});  // same bytes, other name
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.alreadyArchived);
  EXPECT_EQ(Count("logs"), 1);
  EXPECT_EQ(Count("telemetry_sources"), 2);
}

// An import decodes its log before it takes the archive's write lock, so another writer gets in
// meanwhile (here one bringing the same log): the import then finds its log archived, adds
// nothing, and neither waited for the other.
TEST_P(ArchiveTest, AnImportDecodesBeforeTakingTheArchiveAndThenFindsWhatCameMeanwhile) {
  const std::vector<std::string> items = {"T1", "a", "b", "T2", "c", "B:x"};
  struct Meanwhile : QuietDisplay {
    std::function<void()> run;
    void FinishPass() override {
      if (run) std::exchange(run, nullptr)();
    }
  } meanwhile;
  ImportResult other;
  meanwhile.run = [&] {
    other = ImportLog(*OpenArchive(Path(), {.busyTimeoutMs = 2000}), dir.Write("copy.kss", SmallLog(items)), "B");
  };
  const ImportResult r = ImportLog(*OpenArchive(Path()), dir.Write("pass.kss", SmallLog(items)), "A",
                                   std::nullopt, &meanwhile);
  EXPECT_TRUE(other.ok && !other.alreadyArchived) << other.error;
  EXPECT_TRUE(r.ok && r.alreadyArchived) << r.error;
  EXPECT_EQ(archives.Text("SELECT station FROM logs"), "B\n");
  EXPECT_EQ(Rows(), "a1\nb1\nc1\n");
}

// Two stations heard one pass: each began and ended elsewhere, and one lost a frame.
// The second began before the pass's clock of its period reached it.
TEST_P(ArchiveTest, OverlappingLogsStoreEachFrameOnceWithBothSources) {
  const std::vector<std::string> first = {"T1", "a", "b", "B:one", "c", "T2", "d", "e", "f", "T3", "g"};
  const std::vector<std::string> second = {"b", "B:one", "c", "T2", "d", "f", "T3", "g", "h", "T4", "i"};
  for (const bool firstFirst : {true, false}) {
    SCOPED_TRACE(firstFirst ? "complete log first" : "log starting mid-period first");
    archives.Fresh();
    const ImportResult r1 = Import("a.kss", firstFirst ? first : second, "A");
    const ImportResult r2 = Import("b.kss", firstFirst ? second : first, "B");
    ASSERT_TRUE(r1.ok && r2.ok) << r1.error << r2.error;
    EXPECT_EQ(Count("telemetry"), 9);  // a..i
    EXPECT_EQ(Count("time_frames"), 4);
    EXPECT_EQ(Count("bulletins"), 1);
    EXPECT_EQ(Rows(), firstFirst ? "a1\nb2\nc2\nd2\ne1\nf2\ng2\nh1\ni1\n" : "b2\nc2\nd2\nf2\ng2\nh1\ni1\na1\ne1\n");
    EXPECT_EQ(r2.counts.knownTelemetry, 5);
    EXPECT_EQ(r2.counts.knownBulletins, 1);
    EXPECT_EQ(r2.counts.knownTimeFrames, 2);
    // The frames the late log brought first gain their clock from the complete log.
    EXPECT_EQ(archives.Int("SELECT count(*) FROM telemetry WHERE satellite_time IS NULL"), 0);
    EXPECT_EQ(archives.Int("SELECT count(*) FROM bulletins WHERE satellite_time = '2027-05-03T09:12:30Z'"), 1);
  }
}

// A quiet satellite repeats itself: equal readings within one clock period are two frames.
TEST_P(ArchiveTest, RepeatedFramesStayApartButAreStillMatchedOneToOne) {
  ASSERT_TRUE(Import("a.kss", {"T1", "x", "x", "T2", "x"}).ok);
  EXPECT_EQ(Rows(), "x1\nx1\nx1\n");
  // Another station, all of it (its log does not begin as the first one does: not a grown copy).
  ASSERT_TRUE(Import("b.kss", {"B:b", "T1", "x", "x", "T2", "x", "y"}).ok);
  EXPECT_EQ(Rows(), "x2\nx2\nx2\ny1\n");
  ASSERT_TRUE(Import("c.kss", {"T1", "x", "T2"}).ok);  // heard one of the two
  EXPECT_EQ(Rows(), "x3\nx2\nx2\ny1\n");
  ASSERT_TRUE(Import("d.kss", {"T1", "x", "x", "x", "T2"}).ok);  // three in that period: one more
  EXPECT_EQ(Rows(), "x4\nx3\nx2\ny1\nx1\n");
}

TEST_P(ArchiveTest, EqualReadingsInAnotherContextAreNotMerged) {
  const struct {
    const char* name;
    std::vector<std::string> first, second;
    std::int64_t rows;
  } cases[] = {
      {"other clock period", {"T1", "x", "T2"}, {"T5", "x", "T6"}, 2},
      {"consecutive periods sharing their clock", {"T1", "x", "T2"}, {"T2", "x", "T3"}, 2},
      // An open end reaches a bounded span: a quiet satellite's readings of another hour stay apart.
      {"after the last clock, an hour apart", {"T1", "x"}, {"T121", "x"}, 2},
      {"before the first clock, an hour apart", {"x", "T1"}, {"x", "T121"}, 2},
      {"no clock at all on either side", {"x"}, {"B:other bytes", "x"}, 2},
      {"same clock, other readings", {"T1", "x"}, {"T1", "y"}, 2},
      {"same clock, same readings", {"T1", "x"}, {"B:other bytes", "T1", "x"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archives.Fresh();
    ASSERT_TRUE(Import("a.kss", c.first).ok);
    ASSERT_TRUE(Import("b.kss", c.second).ok);
    EXPECT_EQ(Count("telemetry"), c.rows);
  }
}

TEST_P(ArchiveTest, ALogThatCannotBeReadAddsNothing) {
  ASSERT_TRUE(Import("a.kss", {"T1", "a"}).ok);
  const std::unique_ptr<Store> archive = OpenArchive(Path());
  for (const std::string& log : {dir.Path("missing.kss"), dir.Path("")}) {
    const ImportResult r = ImportLog(*archive, log, "");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Cannot open log file"), std::string::npos) << r.error;
  }
  EXPECT_EQ(Count("logs"), 1);
  EXPECT_EQ(Count("telemetry"), 1);
}

// A receiver's timestamp frame dates the frame after it; a frame without one has no reception time.
TEST_P(ArchiveTest, ImportTakesReceptionTimesFromTimestampFrames) {
  const std::string log = encoder::TimestampFrame(1809335565123) + SmallLog({"a"}) + SmallLog({"b"});
  const ImportResult r = ImportLog(*OpenArchive(Path()), dir.Write("pass.kiss", log), "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(archives.Text("SELECT " + archives.FirstByte("raw") + " || ' ' || coalesce(" +
                          archives.Iso("reception_time") + ", '-') FROM telemetry ORDER BY frame_id"),
            "a 2027-05-03T09:12:45Z\nb -\n");
}

// Decodes bytes as one log into the archive at path, in one unit of work.
void WriteLog(const std::string& path, const std::string& bytes, bool everyFrame, bool noWaiting = false) {
  const std::unique_ptr<Store> store = OpenArchive(path);
  WriteTransaction transaction(*store);
  LogWriter writer(*store);
  writer.SetLog(store->AddLog({"log.kss", std::nullopt, std::nullopt, "", false}));
  DecoderState state;
  QuietDisplay quiet;
  // After every frame, or not before the end; with noWaiting, frames that waited at all are
  // written with the clocks known so far, as live mode writes them.
  WriterFeed feed(writer, everyFrame ? 1 : SIZE_MAX, noWaiting ? std::optional<std::int64_t>(-1) : std::nullopt);
  ArchiveDisplay display(quiet, state.Frames, feed, [] { return std::optional<Instant>(1809335565); });
  DecodePass pass(state, display, nullptr);
  pass.Begin("log.kss");
  pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  pass.Finish();
  writer.Flush();
  transaction.Commit();
}

// Live mode writes a frame that waited too long for its next clock with that end open; the
// clock, when it comes, narrows it, and the recording imported later adds nothing.
TEST_P(ArchiveTest, FramesWrittenBeforeTheirNextClockLearnItAndMatchTheRecordingLater) {
  WriteLog(Path(), SmallLog({"b", "T1", "c", "T2"}), true, true);
  EXPECT_EQ(archives.Text("SELECT " + archives.FirstByte("raw") + " || ' ' || coalesce(" +
                          archives.Iso("satellite_time") + ", '-') || ' ' || coalesce(" +
                          archives.Iso("satellite_time_before") + ", '-') FROM telemetry ORDER BY frame_id"),
            "b - 2027-05-03T09:12:30Z\nc 2027-05-03T09:12:30Z 2027-05-03T09:13:00Z\n");
  EXPECT_EQ(archives.Text("SELECT DISTINCT " + archives.Iso("reception_time") + " FROM telemetry"),
            "2027-05-03T09:12:45Z\n");
  const ImportResult r = Import("rec.kss", {"b", "T1", "c", "T2"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.counts.newTelemetry, 0);
  EXPECT_EQ(r.counts.knownTelemetry, 2);
  EXPECT_EQ(r.counts.newTimeFrames, 0);
}

// Every row of every frame table, in id order: equal dumps mean equally stored frames.
std::string DumpFrames(Archives& archives, const std::string& name) {
  const std::string times = " || ' ' || coalesce(" + archives.Iso("satellite_time") + ", '-') || ' ' || coalesce(" +
                            archives.Iso("satellite_time_before") + ", '-')";
  std::string dump;
  for (const std::string& sql :
       {"SELECT frame_id || ' ' || " + archives.Hex("raw") + times + " FROM telemetry ORDER BY frame_id",
        std::string("SELECT log_id || ' ' || frame_number || ' ' || frame_id FROM telemetry_sources ORDER BY log_id, "
                    "frame_number"),
        "SELECT time_frame_id || ' ' || " + archives.Hex("clock_text") + " FROM time_frames ORDER BY time_frame_id",
        std::string("SELECT log_id || ' ' || position || ' ' || time_frame_id FROM time_frame_sources ORDER BY log_id, "
                    "position"),
        "SELECT bulletin_id || ' ' || " + archives.Hex("text") + times + " FROM bulletins ORDER BY bulletin_id",
        std::string("SELECT log_id || ' ' || position || ' ' || bulletin_id FROM bulletin_sources ORDER BY log_id, "
                    "position")}) {
    dump += archives.Text(sql, name) + "--\n";
  }
  return dump;
}

// An import writes as it goes, a batch at a time inside its one unit of work. Wherever a batch
// ends (here: after every frame), the archive is the one a single write at the end gives.
TEST_P(ArchiveTest, WritingInBatchesStoresWhatOneWriteStores) {
  const std::vector<std::string> complete = {"a", "T1", "b", "B:x", "c", "d",   "T2",
                                             "d", "e",  "f", "T3",  "g", "B:y", "T4"};
  const std::vector<std::string> midPeriod = {"c", "d", "T2", "d", "f", "T3", "g", "B:y", "T4", "h"};
  for (const bool completeFirst : {true, false}) {
    SCOPED_TRACE(completeFirst ? "complete log first" : "log starting mid-period first");
    std::string dumps[2];
    for (const bool everyFrame : {false, true}) {
      const std::string name = "batches" + std::to_string(everyFrame) + (completeFirst ? "c" : "m");
      const std::string path = archives.Location(name);
      for (const auto* items :
           completeFirst ? std::vector{&complete, &midPeriod} : std::vector{&midPeriod, &complete}) {
        WriteLog(path, SmallLog(*items), everyFrame);
      }
      dumps[everyFrame ? 1 : 0] = DumpFrames(archives, name);
      // c, d, d, f and g of the two logs were each stored once: a..h and the second d.
      EXPECT_EQ(archives.Count("telemetry", name), 9);
    }
    EXPECT_EQ(dumps[1], dumps[0]);
  }
}

TEST_P(ArchiveTest, ExportOrderAndSummary) {
  ASSERT_TRUE(Import("late.kss", {"T100", "c", "d"}).ok);  // 50 minutes later: another pass
  ASSERT_TRUE(Import("early.kss", {"x", "T1", "a", "T2", "b"}).ok);
  ASSERT_TRUE(Import("alone.kss", {"z"}).ok);  // no clock on either side: placed nowhere
  const std::unique_ptr<Store> archive = OpenArchive(Path(), {.mode = OpenMode::Read});
  std::string order;
  const auto iso = [](std::optional<Instant> t) { return t ? IsoTime(*t) : std::string(); };
  archive->ForEachFrame({}, [&](const ArchivedFrame& f) {
    order += std::string(1, f.raw[0]) + " " + iso(f.interval.after) + " " + iso(f.interval.before) + "\n";
  });
  // x, before the early log's first clock, is placed at that clock: it was sent before it.
  EXPECT_EQ(order,
            "x  2027-05-03T09:12:30Z\na 2027-05-03T09:12:30Z 2027-05-03T09:13:00Z\nb 2027-05-03T09:13:00Z \n"
            "c 2027-05-03T10:02:00Z \nd 2027-05-03T10:02:00Z \nz  \n");
  order.clear();
  archive->ForEachFrame({ParseIsoTime("2027-05-03T09:13:00Z"), ParseIsoTime("2027-05-03T10:02:00")},
                        [&](const ArchivedFrame& f) { order += f.raw[0]; });
  EXPECT_EQ(order, "bcd");
  order.clear();
  archive->ForEachFrame({std::nullopt, ParseIsoTime("2027-05-03T09:12:30Z")},
                        [&](const ArchivedFrame& f) { order += f.raw[0]; });
  EXPECT_EQ(order, "xa") << "a frame known only by its clock after is kept by --to";

  const ArchiveSummary s = archive->Summarize({});
  EXPECT_EQ(s.logs, 3);
  ASSERT_EQ(s.passes.size(), 2u);
  EXPECT_EQ(s.passes[0].start, *ParseIsoTime("2027-05-03T09:12:30Z"));
  EXPECT_EQ(s.passes[0].end, *ParseIsoTime("2027-05-03T09:13:00Z"));
  EXPECT_EQ(s.passes[0].frames, 3);
  EXPECT_EQ(s.passes[1].frames, 2);
  EXPECT_EQ(s.passes[1].stations, std::vector<std::string>{dir.Path("late.kss")});
  EXPECT_EQ(s.telemetry, 6);
  EXPECT_EQ(s.telemetryUnplaced, 1);
  EXPECT_EQ(s.timeFrames, 3);
  EXPECT_EQ(archive->Summarize({ParseIsoTime("2027-05-03T10:00:00Z"), std::nullopt}).telemetry, 2);
  // Channel 1 shows its raw count: 'a'..'d' and 'x'.
  EXPECT_EQ(s.channels[1].min, 'a');
  EXPECT_EQ(s.channels[1].max, 'z');
  EXPECT_DOUBLE_EQ(s.channels[1].mean, ('a' + 'b' + 'c' + 'd' + 'x' + 'z') / 6.0);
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

TEST_F(SqliteArchiveTest, AWriteProtectedArchiveIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to write-protected files";
  ASSERT_TRUE(Import("a.kss", {"T1", "a"}).ok);
  ::chmod(Path().c_str(), 0444);
  try {
    OpenArchive(Path());
    ADD_FAILURE() << "opened";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the archive"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korvan::archive
