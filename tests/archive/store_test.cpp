// The archive on each storage, one suite that SQLite and PostgreSQL both pass: import, the
// identity rule over whole logs and in batches, reception times, and the reads.

#include "archive/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/import.h"
#include "archive/log_writer.h"
#include "decode/decode_pass.h"
#include "decode/satellite_time.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/test_frames.h"

namespace korvan::archive {
namespace {

using testing::ArchiveFixture;
using testing::Archives;
using testing::Backend;
using testing::SmallLog;

// The suite every storage passes.
class ArchiveTest : public ::testing::TestWithParam<Backend>, protected ArchiveFixture {
 protected:
  ArchiveTest() : ArchiveFixture(GetParam()) {}
  void SetUp() override {
    if (std::string why; archives.Unavailable(why)) GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(Storage, ArchiveTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres, Backend::PostgresDays),
                         testing::BackendName);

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
  const ImportResult r =
      ImportLog(*OpenArchive(Path()), dir.Write("pass.kss", SmallLog(items)), "A", std::nullopt, &meanwhile);
  EXPECT_TRUE(other.ok && !other.alreadyArchived) << other.error;
  EXPECT_TRUE(r.ok && r.alreadyArchived) << r.error;
  EXPECT_EQ(archives.Text("SELECT station FROM logs"), "B\n");
  EXPECT_EQ(Rows(), "a1\nb1\nc1\n");
}

// A copy of a recording made before its end, imported while the whole recording is decoded
// for its import: the whole one, once it holds the archive, finds that beginning of it there
// and adds only what follows, one reception as when the two come one after the other.
TEST_P(ArchiveTest, ABeginningArchivedWhileTheWholeLogIsDecodedMakesItGrown) {
  const std::vector<std::string> items = {"T1", "a", "b", "T2", "c", "B:x", "d", "T3"};
  const std::string whole = SmallLog(items);
  const std::string beginning = SmallLog({items.begin(), items.begin() + 4});
  ASSERT_EQ(whole.substr(0, beginning.size()), beginning);
  struct Meanwhile : QuietDisplay {
    std::function<void()> run;
    void FinishPass() override {
      if (run) std::exchange(run, nullptr)();
    }
  } meanwhile;
  ImportResult early;
  meanwhile.run = [&] {
    early = ImportLog(*OpenArchive(Path(), {.busyTimeoutMs = 2000}), dir.Write("early.kss", beginning), "A");
  };
  const ImportResult r = ImportLog(*OpenArchive(Path()), dir.Write("rec.kss", whole), "A", std::nullopt, &meanwhile);
  ASSERT_TRUE(early.ok && !early.alreadyArchived) << early.error;
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.grown);
  EXPECT_EQ(r.counts.earlierTelemetry, 2);
  EXPECT_EQ(Count("logs"), 1);
  EXPECT_EQ(Rows(), "a1\nb1\nc1\nd1\n");
  EXPECT_EQ(Count("time_frame_sources"), 3);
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
// A frame that learns an earlier clock is placed on that clock's day from then on, and is found
// there: station A heard it with only the clock after it, station B between clocks 20 hours
// apart (it missed the time frames in between), station C between clocks a minute apart on the
// earlier day, whose search reaches back a day but not forward to A's.
TEST_P(ArchiveTest, AFrameNarrowedOntoAnotherDayIsFoundThere) {
  const auto clock = [](const char* date, const char* year, const char* time) {
    return encoder::TimeFrame(encoder::ClockText("OBC ", date, time, year) + " UTC");
  };
  const std::string x = SmallLog({"x"});
  const struct {
    const char *name, *day, *nextDay, *year, *narrowed;
  } cases[] = {
      {"2027", "Mon May 03", "Tue May 04", "2027", "x 2027-05-03T12:00:00Z 2027-05-04T08:00:00Z"},
      {"before 1970", "Mon Dec 29", "Tue Dec 30", "1969", "x 1969-12-29T12:00:00Z 1969-12-30T08:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archives.Fresh();
    const std::string later = clock(c.nextDay, c.year, "08:00:00");
    ASSERT_TRUE(ImportLog(*OpenArchive(Path()), dir.Write("a.kss", x + later), "A").ok);
    ASSERT_TRUE(
        ImportLog(*OpenArchive(Path()), dir.Write("b.kss", clock(c.day, c.year, "12:00:00") + x + later), "B").ok);
    EXPECT_EQ(archives.Text("SELECT " + archives.FirstByte("raw") + " || ' ' || " + archives.Iso("satellite_time") +
                            " || ' ' || " + archives.Iso("satellite_time_before") + " FROM telemetry"),
              std::string(c.narrowed) + "\n");
    const ImportResult r =
        ImportLog(*OpenArchive(Path()),
                  dir.Write("c.kss", clock(c.day, c.year, "12:00:00") + x + clock(c.day, c.year, "12:01:00")), "C");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.counts.knownTelemetry, 1);
    EXPECT_EQ(Count("telemetry"), 1);
    EXPECT_EQ(Count("telemetry_sources"), 3);
  }
}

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
  writer.SetLog(store->AddLog({"log.kss", std::nullopt, std::nullopt, "", false, std::nullopt}));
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

// Live mode writes the frames after its latest clock before that clock is decided, reaching
// back to the clock before; once it is decided (by the next clock, or the session's end), they
// are placed as an import of the recording places them: after the session's last clock, and
// after the clock where the log jumps back (two passes joined out of order).
TEST_P(ArchiveTest, FramesWrittenBeforeTheirOwnClockWasDecidedLearnIt) {
  const std::vector<std::string> cases[] = {
      {"T1", "a", "T2", "b", "c"},
      {"T5", "a", "T6", "b", "T1", "c", "T2", "d"},
  };
  const auto intervals = [&](const std::string& name) {
    return archives.Text("SELECT " + archives.FirstByte("raw") + " || ' ' || coalesce(" +
                             archives.Iso("satellite_time") + ", '-') || ' ' || coalesce(" +
                             archives.Iso("satellite_time_before") + ", '-') FROM telemetry ORDER BY frame_id",
                         name);
  };
  for (const std::vector<std::string>& items : cases) {
    SCOPED_TRACE(items[0] + " .. " + items.back());
    archives.Fresh("live");
    archives.Fresh("import");
    WriteLog(archives.Location("live"), SmallLog(items), true, true);
    ASSERT_TRUE(ImportLog(*OpenArchive(archives.Location("import")), dir.Write("rec.kss", SmallLog(items)), "").ok);
    EXPECT_EQ(intervals("live"), intervals("import"));
  }
}

// A log's own frames are never candidates for its later ones: here the satellite sent the same
// readings twice in one period. Written frame by frame (live mode, and an import's batches) after
// another station's import of the period, the log matches each of that station's two frames
// once; imported again after the recording grew, it keeps both frames, as one import of it does.
TEST_P(ArchiveTest, ALogsOwnFramesAreNotCandidatesForItsLaterOnes) {
  // Two clocks before the frames: live mode writes frames that follow a session's first clock
  // alone before they can be matched.
  const std::vector<std::string> items = {"T1", "T2", "a", "a", "T3"};
  for (const bool noWaiting : {false, true}) {
    const std::string name = noWaiting ? "live" : "batches";
    ASSERT_TRUE(ImportLog(*OpenArchive(archives.Location(name)), dir.Write("other.kss", SmallLog(items)), "B").ok);
    WriteLog(archives.Location(name), SmallLog(items), true, noWaiting);
    EXPECT_EQ(archives.Text("SELECT (SELECT count(*) FROM telemetry_sources s WHERE s.frame_id = t.frame_id) FROM "
                            "telemetry t ORDER BY frame_id",
                            name),
              "2\n2\n")
        << name;
  }
  const std::string path = dir.Write("rec.kss", SmallLog({"T1", "T2", "a"}));
  ASSERT_TRUE(ImportLog(*OpenArchive(Path()), path, "").ok);
  dir.Write("rec.kss", SmallLog(items));
  const ImportResult grown = ImportLog(*OpenArchive(Path()), path, "");
  ASSERT_TRUE(grown.ok) << grown.error;
  EXPECT_EQ(grown.counts.newTelemetry, 1);
  EXPECT_EQ(Count("telemetry"), 2);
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

// Series come in placement order whatever order the frames were archived in (here the later
// pass first), several channels in one read as each alone; frames placed nowhere are left out.
TEST_P(ArchiveTest, ChannelSeriesAreInPlacementOrder) {
  ASSERT_TRUE(Import("late.kss", {"T100", "c", "d"}).ok);
  ASSERT_TRUE(Import("early.kss", {"x", "T1", "a", "T2", "b"}).ok);
  ASSERT_TRUE(Import("alone.kss", {"z"}).ok);
  const std::unique_ptr<Store> archive = OpenArchive(Path(), {.mode = OpenMode::Read});
  const auto text = [](const std::vector<SeriesPoint>& points) {
    std::string values;
    for (const SeriesPoint& p : points) values += static_cast<char>(p.value);  // channel 1 is a raw count
    return values;
  };
  const int channels[] = {1, 99, 0, 1};
  const struct {
    TimeRange range;
    std::string values;
  } cases[] = {
      {{}, "xabcd"},
      {{ParseIsoTime("2027-05-03T09:13:00Z"), std::nullopt}, "bcd"},
      {{std::nullopt, ParseIsoTime("2027-05-03T09:12:30Z")}, "xa"},
      {{ParseIsoTime("2027-05-04T00:00:00Z"), std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    const std::vector<std::vector<SeriesPoint>> series = archive->ChannelsSeries(channels, c.range);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(text(series[0]), c.values);
    EXPECT_TRUE(series[1].empty()) << "no channel 99";
    EXPECT_EQ(series[2].size(), series[0].size());
    const std::vector<SeriesPoint> alone = archive->ChannelSeries(1, c.range);
    ASSERT_EQ(alone.size(), series[0].size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(alone[i].frame, series[0][i].frame);
      EXPECT_EQ(alone[i].at, series[0][i].at);
      EXPECT_EQ(series[3][i].frame, series[0][i].frame);
      EXPECT_EQ(series[2][i].frame, series[0][i].frame);
      if (i > 0) {
        EXPECT_LE(alone[i - 1].at, alone[i].at);
      }
    }
  }
  const std::vector<SeriesPoint> all = archive->ChannelSeries(1, {});
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].at, *ParseIsoTime("2027-05-03T09:12:30Z"));  // x, placed at the clock after it
  EXPECT_EQ(all[4].at, *ParseIsoTime("2027-05-03T10:02:00Z"));
}

// The readings of a range, converted by the reader, are what the archive stored: every channel
// of every frame, in the same order, over whole, open and narrow ranges and an empty one.
TEST_P(ArchiveTest, ReadingsConvertToTheStoredSeries) {
  ASSERT_TRUE(Import("late.kss", {"T100", "c", "d", "T101", "~"}).ok);
  ASSERT_TRUE(Import("early.kss", {"x", "T1", "a", "T2", "b", "!"}).ok);
  ASSERT_TRUE(Import("alone.kss", {"z"}).ok);
  const std::unique_ptr<Store> archive = OpenArchive(Path(), {.mode = OpenMode::Read});
  const TimeRange ranges[] = {
      {},
      {ParseIsoTime("2027-05-03T09:13:00Z"), std::nullopt},
      {std::nullopt, ParseIsoTime("2027-05-03T09:12:30Z")},
      {ParseIsoTime("2027-05-03T09:13:00Z"), ParseIsoTime("2027-05-03T10:02:00Z")},
      {ParseIsoTime("2027-05-04T00:00:00Z"), std::nullopt},
  };
  for (const TimeRange& range : ranges) {
    SCOPED_TRACE((range.from ? IsoTime(*range.from) : "open") + " .. " + (range.to ? IsoTime(*range.to) : "open"));
    const Readings readings = archive->ReadingsOf(range);
    ASSERT_EQ(readings.at.size(), readings.Size());
    ASSERT_EQ(readings.raw.size(), readings.Size() * kChannelCount);
    for (int k = 0; k < kChannelCount; ++k) {
      const std::vector<SeriesPoint> stored = archive->ChannelSeries(k, range);
      const std::vector<SeriesPoint> converted = SeriesOf(readings, k, 0, readings.Size());
      ASSERT_EQ(converted.size(), stored.size()) << "channel " << k;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(converted[i].frame, stored[i].frame) << "channel " << k << " row " << i;
        EXPECT_EQ(converted[i].at, stored[i].at) << "channel " << k << " row " << i;
        EXPECT_EQ(converted[i].value, stored[i].value) << "channel " << k << " row " << i;
      }
    }
  }
  const Readings all = archive->ReadingsOf({});
  ASSERT_EQ(all.Size(), 7u) << "z is placed nowhere";
  const std::vector<SeriesPoint> middle = SeriesOf(all, 1, 2, 4);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0].value, 'b');
  EXPECT_EQ(middle[1].value, '!');
  EXPECT_TRUE(SeriesOf(all, kChannelCount, 0, all.Size()).empty());
  EXPECT_EQ(SeriesOf(all, 0, 5, 99).size(), 2u) << "an end past the rows stops at the last";
}

// What the archive gained since a read, whatever its placement: an older pass uploaded later
// comes, each frame once, and a range leaves out what lies outside it.
TEST_P(ArchiveTest, ReadingsAddedAfterAReadAreTheFramesGainedWhereverPlaced) {
  ASSERT_TRUE(Import("late.kss", {"T100", "c", "d", "T101", "e"}).ok);
  const auto newest = [](const Readings& readings) {
    return readings.Size() == 0 ? std::int64_t{0} : *std::max_element(readings.frames.begin(), readings.frames.end());
  };
  std::int64_t seen = newest(OpenArchive(Path(), {.mode = OpenMode::Read})->ReadingsOf({}));
  EXPECT_EQ(OpenArchive(Path(), {.mode = OpenMode::Read})->ReadingsAddedAfter(seen, {}).Size(), 0u);
  ASSERT_TRUE(Import("early.kss", {"T1", "a", "T2", "b", "T3", "f"}).ok);
  const std::unique_ptr<Store> archive = OpenArchive(Path(), {.mode = OpenMode::Read});
  const Readings added = archive->ReadingsAddedAfter(seen, {});
  ASSERT_EQ(added.Size(), 3u);
  EXPECT_EQ(std::string(added.raw.begin(), added.raw.end()),
            std::string(kChannelCount, 'a') + std::string(kChannelCount, 'b') + std::string(kChannelCount, 'f'));
  const Readings all = archive->ReadingsOf({});
  for (std::size_t i = 0; i < added.Size(); ++i) {
    EXPECT_GT(added.frames[i], seen);
    const auto row = std::find(all.frames.begin(), all.frames.end(), added.frames[i]);
    ASSERT_NE(row, all.frames.end());
    EXPECT_EQ(all.at[static_cast<std::size_t>(row - all.frames.begin())], added.at[i]);
  }
  EXPECT_LT(added.at.back(), all.at.back()) << "placed before the frames read first";
  const TimeRange fromSecondClock{ParseIsoTime("2027-05-03T09:13:00Z"), std::nullopt};
  EXPECT_EQ(archive->ReadingsAddedAfter(seen, fromSecondClock).Size(), 2u);
  seen = newest(all);
  EXPECT_EQ(archive->ReadingsAddedAfter(seen, {}).Size(), 0u);
}

// What a store is given it gives back, through the seam and to SQL readers: instants before
// 2000 and before 1970, open sides and an unknown reception time (NULL), bytes that need
// escaping in text, every channel's value, a narrowed interval and the sources' places.
TEST_P(ArchiveTest, WrittenFramesReadBackAsGiven) {
  const Instant y1999 = *ParseIsoTime("1999-12-31T23:59:59Z");
  const Instant y1969 = *ParseIsoTime("1969-12-31T23:00:00Z");
  const Instant y2027 = *ParseIsoTime("2027-05-03T09:12:45Z");
  std::string raw(kChannelCount, '\0');
  for (int k = 0; k < kChannelCount; ++k) raw[static_cast<std::size_t>(k)] = static_cast<char>(k * 37 + 255);
  raw.replace(0, 4, std::string("\\\t\n\0", 4));
  const std::string clock(63, '\xff');
  const struct {
    const char* what;
    Interval interval;
    std::optional<Instant> reception;
  } cases[] = {
      {"both sides, before 2000", {y1999 - 60, y1999}, y1999},
      {"before 1970, after open", {std::nullopt, y1969}, std::nullopt},
      {"before open", {y2027, std::nullopt}, y2027 + 5},
      {"placed nowhere", {}, y2027},
  };
  std::vector<std::int64_t> ids;
  {
    const std::unique_ptr<Store> archive = OpenArchive(Path());
    WriteTransaction transaction(*archive);
    const std::int64_t log = archive->AddLog({"written", 1, "digest", "ZX1GND", false, y1999});
    int position = 0;
    for (const auto& c : cases) {
      ids.push_back(archive->AddFrame({FrameKind::Telemetry, raw, c.interval, c.reception}));
      archive->AddSource(FrameKind::Telemetry, ids.back(), log, ++position, c.reception);
    }
    // Narrowed: both sides move inward and the earlier reception stays.
    archive->UpdateFrame(FrameKind::Telemetry, ids[0], {y1999 - 30, y1999 - 10}, y1999 - 100);
    const std::int64_t time = archive->AddFrame({FrameKind::Time, clock, {y1969, std::nullopt}, std::nullopt});
    archive->AddSource(FrameKind::Time, time, log, 1, std::nullopt);
    // Probes in the written ranges find the frames; the placed range is inclusive.
    const Probe probes[] = {{FrameKind::Telemetry, raw, log + 1, y1999 - 30, y1999 - 30},
                            {FrameKind::Telemetry, raw, log + 1, y1969 - 1, y1969},
                            {FrameKind::Time, clock, log + 1}};
    const std::vector<Candidate> found = archive->FindCandidates(probes);
    // A store may give more candidates than asked (the rule checks each), never fewer.
    const auto candidate = [&](std::size_t probe, std::int64_t frame) -> std::optional<Interval> {
      for (const Candidate& c : found) {
        if (c.probe == probe && c.frame == frame) return c.interval;
      }
      return std::nullopt;
    };
    EXPECT_EQ(candidate(0, ids[0]), (Interval{y1999 - 30, y1999 - 10}));
    EXPECT_EQ(candidate(1, ids[1]), cases[1].interval);
    EXPECT_EQ(candidate(2, time), (Interval{y1969, std::nullopt}));
    transaction.Commit();
  }
  const std::unique_ptr<Store> archive = OpenArchive(Path(), {.mode = OpenMode::Read});
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::optional<FrameValues> frame = archive->Frame(ids[i]);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->interval, i == 0 ? Interval({y1999 - 30, y1999 - 10}) : cases[i].interval);
    EXPECT_EQ(frame->reception, i == 0 ? std::optional(y1999 - 100) : cases[i].reception);
    EXPECT_EQ(std::string(frame->raw.begin(), frame->raw.end()), raw);
    EXPECT_EQ(frame->stations, std::vector<std::string>{"ZX1GND"});
  }
  // The stored value columns, of the three frames placed somewhere.
  for (int k = 0; k < kChannelCount; ++k) {
    const std::vector<SeriesPoint> series = archive->ChannelSeries(k, {});
    ASSERT_EQ(series.size(), 3u) << "channel " << k;
    for (const SeriesPoint& point : series) {
      EXPECT_EQ(point.value, ArchivedValue(k, static_cast<std::uint8_t>(raw[static_cast<std::size_t>(k)])))
          << "channel " << k;
    }
  }
  // SQL readers see the same instants.
  EXPECT_EQ(archives.Text("SELECT coalesce(" + archives.Iso("satellite_time") + ", '-') || ' ' || coalesce(" +
                          archives.Iso("satellite_time_before") + ", '-') || ' ' || coalesce(" +
                          archives.Iso("reception_time") + ", '-') FROM telemetry ORDER BY frame_id"),
            "1999-12-31T23:59:29Z 1999-12-31T23:59:49Z 1999-12-31T23:58:19Z\n"
            "- 1969-12-31T23:00:00Z -\n"
            "2027-05-03T09:12:45Z - 2027-05-03T09:12:50Z\n"
            "- - 2027-05-03T09:12:45Z\n");
  std::vector<int> positions;
  std::vector<std::optional<Instant>> receptions;
  archive->ForEachSource(archive->Logs().at(0).id, FrameKind::Telemetry, [&](const SourcedFrame& f) {
    positions.push_back(f.position);
    receptions.push_back(f.reception);
    EXPECT_EQ(f.bytes, raw);
  });
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(receptions, (std::vector<std::optional<Instant>>{y1999, std::nullopt, y2027 + 5, y2027}));
  EXPECT_EQ(archives.Text("SELECT " + archives.Hex("clock_text") + " FROM time_frames"), std::string(126, 'F') + "\n");
}

}  // namespace
}  // namespace korvan::archive
