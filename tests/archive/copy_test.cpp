// Copying an archive into another, each way between SQLite and PostgreSQL: what a copy keeps,
// that copying again or back adds nothing, and that two stations' archives of one pass meet in
// one record as their logs would.

#include "archive/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "archive/import.h"
#include "tests/archive/archive_backend.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan::archive {
namespace {

using testing::Archives;
using testing::Backend;
using testing::ScratchDir;
using testing::SmallLog;

using Direction = std::tuple<Backend, Backend>;

class CopyTest : public ::testing::TestWithParam<Direction> {
 protected:
  CopyTest() : from(std::get<0>(GetParam())), to(std::get<1>(GetParam())) {}
  void SetUp() override {
    for (Archives* a : {&from, &to}) {
      if (std::string why; a->Unavailable(why)) GTEST_SKIP() << why;
    }
  }

  void Import(Archives& archives, const std::string& name, const std::vector<std::string>& items,
              const std::string& station, const std::string& archive = "archive") {
    const ImportResult r =
        ImportLog(*OpenArchive(archives.Location(archive)), dir.Write(name, SmallLog(items)), station);
    ASSERT_TRUE(r.ok) << r.error;
  }

  // A live session that did not end whole: its log keeps no digest.
  void LiveSession(Archives& archives, const std::string& archive = "archive") {
    const std::unique_ptr<Store> store = OpenArchive(archives.Location(archive));
    WriteTransaction transaction(*store);
    LogWriter writer(*store);
    writer.SetLog(store->AddLog({"live.kiss", std::nullopt, std::nullopt, "L", true, Instant{1'800'000'000}}));
    const auto clock = [](const char* time) { return encoder::ClockText("OBC ", "Mon May 03", time, "2027") + " UTC"; };
    std::array<std::uint8_t, kChannelCount> raw{};
    writer.AddClock(clock("09:12:30"), Instant{1'809'336'760});
    for (int n = 1; n <= 3; ++n) {
      raw.fill(static_cast<std::uint8_t>('b' + n));  // c, d, e: frames the files have too
      writer.AddTelemetry(n, raw, Instant{1'809'336'760 + n});
    }
    writer.AddClock(clock("09:13:00"), Instant{1'809'336'790});
    writer.Flush();
    transaction.Commit();
  }

  // Every frame with each of its sources, and every log with its digests, one a line and
  // sorted (the two storages sort texts differently); withLogs false leaves the logs' own rows out.
  std::string Contents(Archives& a, const std::string& archive = "archive", bool withLogs = true) {
    const auto iso = [&](const std::string& column) { return "coalesce(" + a.Iso(column) + ", '-')"; };
    std::string sql[] = {
        "SELECT 'T ' || " + a.Hex("t.raw") + " || ' ' || " + iso("t.satellite_time") + " || ' ' || " +
            iso("t.satellite_time_before") + " || ' ' || " + iso("t.reception_time") +
            " || ' ' || l.path || ' ' || CAST(s.frame_number AS text) || ' ' || " + iso("s.reception_time") +
            " FROM telemetry AS t JOIN telemetry_sources AS s USING (frame_id) JOIN logs AS l USING (log_id)",
        "SELECT 'B ' || " + a.Hex("b.text") + " || ' ' || " + iso("b.satellite_time") + " || ' ' || " +
            iso("b.satellite_time_before") + " || ' ' || l.path || ' ' || CAST(s.position AS text) || ' ' || " +
            iso("s.reception_time") +
            " FROM bulletins AS b JOIN bulletin_sources AS s USING (bulletin_id) JOIN logs AS l USING (log_id)",
        "SELECT 'C ' || " + a.Hex("f.clock_text") + " || ' ' || " + iso("f.satellite_time") + " || ' ' || " +
            iso("f.reception_time") +
            " || ' ' || l.path || ' ' || CAST(s.position AS text) FROM time_frames AS f JOIN " +
            "time_frame_sources AS s USING (time_frame_id) JOIN logs AS l USING (log_id)",
        "SELECT 'rows ' || CAST((SELECT count(*) FROM telemetry) AS text) || ' ' || CAST((SELECT count(*) FROM "
        "bulletins) AS text) || ' ' || CAST((SELECT count(*) FROM time_frames) AS text)",
        "SELECT 'L ' || path || ' ' || coalesce(CAST(size AS text), '-') || ' ' || coalesce(sha256, '-') || ' ' || "
        "coalesce(station, '-') || ' ' || CASE WHEN live THEN 'live' ELSE 'file' END || ' ' || " +
            iso("imported_at") + " FROM logs",
        "SELECT 'D ' || l.path || ' ' || CAST(d.size AS text) || ' ' || d.sha256 FROM log_digests AS d JOIN logs AS "
        "l USING (log_id)",
    };
    std::vector<std::string> lines;
    for (const std::string& query : sql) {
      if (!withLogs && (query.starts_with("SELECT 'L ") || query.starts_with("SELECT 'D "))) continue;
      std::istringstream rows(a.Text(query, archive));
      for (std::string line; std::getline(rows, line);) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Copies and sums what each log added.
  ArchiveCounts Copy(Archives& source, const std::string& sourceName, Archives& dest, const std::string& destName) {
    ArchiveCounts sum;
    const std::unique_ptr<Store> src = OpenArchive(source.Location(sourceName), {.mode = OpenMode::Read});
    const std::unique_ptr<Store> dst = OpenArchive(dest.Location(destName));
    CopyArchive(*src, *dst, [&](const LogCopied& c) { sum += c.counts; });
    return sum;
  }

  static std::string Added(const ArchiveCounts& c) {
    return std::to_string(c.newTelemetry) + " " + std::to_string(c.newTimeFrames) + " " +
           std::to_string(c.newBulletins);
  }

  ScratchDir dir;
  Archives from, to;
};

INSTANTIATE_TEST_SUITE_P(Storages, CopyTest,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                                            ::testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const ::testing::TestParamInfo<Direction>& info) {
                           const auto name = [](Backend b) { return b == Backend::Sqlite ? "Sqlite" : "Postgres"; };
                           return std::string(name(std::get<0>(info.param))) + "To" + name(std::get<1>(info.param));
                         });

// Two stations with overlapping pieces of a pass, a grown recording and a live session kept
// without a digest: the copy holds what the source holds, and neither again nor back adds.
TEST_P(CopyTest, TheCopyHoldsWhatTheSourceHoldsAndAgainOrBackAddsNothing) {
  Import(from, "a.kss", {"T1", "a", "b", "B:one", "c", "T2", "d", "e", "f", "T3", "g"}, "A");
  Import(from, "b.kss", {"b", "B:one", "c", "T2", "d", "f", "T3", "g", "h", "T4", "i"}, "B");
  const std::vector<std::string> grown = {"T5", "j", "x", "x", "T6", "x", "k", "B:two", "T7", "m"};
  Import(from, "c.kss", std::vector(grown.begin(), grown.begin() + 5), "C");
  Import(from, "c.kss", grown, "C");  // the same recording, longer
  LiveSession(from);
  const std::string source = Contents(from);
  ASSERT_EQ(from.Count("log_digests"), 4);

  // Into an empty archive every row of the source is new.
  EXPECT_EQ(Added(Copy(from, "archive", to, "copy")), std::to_string(from.Count("telemetry")) + " " +
                                                          std::to_string(from.Count("time_frames")) + " " +
                                                          std::to_string(from.Count("bulletins")));
  EXPECT_EQ(Contents(to, "copy"), source);

  const ArchiveCounts again = Copy(from, "archive", to, "copy");
  EXPECT_EQ(Added(again), "0 0 0");
  EXPECT_EQ(again.knownTelemetry, 0);  // known by its logs: not even matched again
  EXPECT_EQ(Contents(to, "copy"), source);

  EXPECT_EQ(Added(Copy(to, "copy", from, "archive")), "0 0 0");
  EXPECT_EQ(Contents(from), source);
}

// Each station archived its own reception of one pass; both copied into one archive give the
// record that importing both logs there gives: each frame once, both stations as its sources.
TEST_P(CopyTest, TwoStationsArchivesOfOnePassMeetAsTheirLogsWould) {
  const std::vector<std::string> a = {"T1", "a", "b", "B:one", "c", "T2", "d", "e", "f", "T3", "g"};
  const std::vector<std::string> b = {"b", "B:one", "c", "T2", "d", "f", "T3", "g", "h", "T4", "i"};
  Import(from, "a.kss", a, "A", "station-a");
  Import(from, "b.kss", b, "B", "station-b");
  Import(to, "a.kss", a, "A", "direct");
  Import(to, "b.kss", b, "B", "direct");

  Copy(from, "station-a", to, "shared");
  const ArchiveCounts second = Copy(from, "station-b", to, "shared");
  EXPECT_EQ(second.knownTelemetry, 5);
  EXPECT_EQ(second.newTelemetry, 2);
  EXPECT_EQ(to.Count("telemetry", "shared"), 9);
  EXPECT_EQ(Contents(to, "shared", false), Contents(to, "direct", false));
}

// The destination holds the beginning of a recording the source holds whole: the copy grows
// that log, adds only the frames after its part, and keeps both sizes' digests.
TEST_P(CopyTest, AShorterCopyOfALogGrowsByWhatFollows) {
  const std::vector<std::string> log = {"T1", "a", "b", "T2", "c", "B:x", "d", "T3", "e"};
  Import(to, "rec.kss", std::vector(log.begin(), log.begin() + 4), "A", "dest");
  Import(from, "rec.kss", std::vector(log.begin(), log.begin() + 4), "A");
  Import(from, "rec.kss", log, "A");

  const ArchiveCounts c = Copy(from, "archive", to, "dest");
  EXPECT_EQ(c.earlierTelemetry, 2);
  EXPECT_EQ(Added(c), "3 1 1");
  EXPECT_EQ(Contents(to, "dest", false), Contents(from, "archive", false));
  EXPECT_EQ(to.Count("logs", "dest"), 1);
  EXPECT_EQ(to.Count("log_digests", "dest"), 2);
}

}  // namespace
}  // namespace korvan::archive
