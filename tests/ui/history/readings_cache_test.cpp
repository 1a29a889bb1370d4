// The history window's readings cache: what it gives equals the archive's own series, and it
// reads the archive only when the range leaves the one it holds.

#include "ui/history/readings_cache.h"

#include <QTest>

#include "tests/ui/history/history_test_archive.h"

namespace {

using korvan::archive::SeriesPoint;
using korvan::archive::TimeRange;
using korvan::ui::ReadingsCache;

// Frame ids, placements and values must all agree.
bool Same(const std::vector<SeriesPoint>& a, const std::vector<SeriesPoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].frame != b[i].frame || a[i].at != b[i].at || a[i].value != b[i].value) return false;
  }
  return true;
}

// Three passes of 30 frames two hours apart, open for reading, with channel 0's series (every
// placed frame) to pick ranges from.
struct ThreePasses : korvan::uitest::TestArchive {
  ThreePasses() {
    if (!Import(WriteLog(QStringLiteral("three.kss"), korvan::uitest::PassesLog(90, 30, 7200)), "ZX1GND"))
      qFatal("no archive");
    store = Open();
    all = store->ChannelSeries(0, {});
  }
  std::unique_ptr<korvan::archive::Store> store;
  std::vector<SeriesPoint> all;
};

class ReadingsCacheTest : public QObject {
  Q_OBJECT

 private slots:
  void channelsAndNarrowerRangesComeFromTheReadingsHeld() {
    const ThreePasses archive;
    const auto& store = archive.store;
    const auto& all = archive.all;
    QVERIFY(all.size() >= 90);
    // From the middle of the first pass to the middle of the third: some frames fall outside.
    const TimeRange middle{all[15].at, all[75].at};
    const TimeRange tail{all[40].at, std::nullopt};

    ReadingsCache cache;
    const int first[] = {22};
    QVERIFY(Same(cache.Read(*store, first, {}).front(), store->ChannelSeries(22, {})));
    QCOMPARE(cache.Reads(), 1);
    const struct {
      const char* name;
      TimeRange range;
    } inside[] = {{"All again", {}}, {"a bounded range", middle}, {"an open tail", tail}};
    const int channels[] = {48, 3, -1, 22};
    for (const auto& c : inside) {
      const ReadingsCache::Series series = cache.Read(*store, channels, c.range);
      QCOMPARE(series.size(), std::size_t{4});
      QVERIFY2(Same(series[0], store->ChannelSeries(48, c.range)), c.name);
      QVERIFY2(Same(series[1], store->ChannelSeries(3, c.range)), c.name);
      QVERIFY2(series[2].empty(), c.name);
      QVERIFY2(Same(series[3], store->ChannelSeries(22, c.range)), c.name);
      QVERIFY2(cache.Reads() == 1, c.name);
    }
  }

  void aRangeOutsideTheOneHeldIsReadAgain() {
    const ThreePasses archive;
    const auto& store = archive.store;
    const auto& all = archive.all;
    const TimeRange middle{all[15].at, all[75].at};
    const int channel[] = {5};
    ReadingsCache cache;
    cache.Read(*store, channel, middle);
    QCOMPARE(cache.Reads(), 1);
    const struct {
      const char* name;
      TimeRange range;
      bool inside;
    } cases[] = {
        {"earlier start", {all[10].at, all[75].at}, false},
        {"the same", middle, true},
        {"later end", {all[15].at, all[80].at}, false},
        {"an open end", {all[15].at, std::nullopt}, false},
        {"All", {}, false},
        {"inside All", middle, true},
    };
    int reads = 1;
    for (const auto& c : cases) {
      QVERIFY2(Same(cache.Read(*store, channel, c.range).front(), store->ChannelSeries(5, c.range)), c.name);
      if (!c.inside) ++reads;
      QVERIFY2(cache.Reads() == reads, c.name);
      QVERIFY2(cache.Holds(c.range), c.name);
    }
  }

  void followingTakesInOnlyTheFramesAdded() {
    korvan::uitest::TestArchive archive;
    const std::string all = korvan::uitest::PassesLog(90, 30, 7200);
    QVERIFY(
        archive.Import(archive.WriteLog(QStringLiteral("two.kss"), korvan::uitest::PassesLog(60, 30, 7200)), "ZX1GND"));
    ReadingsCache cache;
    const int channels[] = {22, 48};
    std::vector<SeriesPoint> shown;
    {
      const auto store = archive.Open();
      shown = cache.Read(*store, channels, {}).front();
      // Nothing new: the frames of the latest second held are not given twice.
      const ReadingsCache::Series none = cache.Follow(*store, channels, {}).series;
      QVERIFY(none[0].empty() && none[1].empty());
    }
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("all.kss"), all), "ZX2RLY"));
    const auto store = archive.Open();
    const ReadingsCache::Followed followed = cache.Follow(*store, channels, {});
    QVERIFY(!followed.whole);
    const ReadingsCache::Series& added = followed.series;
    QVERIFY(!added[0].empty());
    shown.insert(shown.end(), added[0].begin(), added[0].end());
    QVERIFY(Same(shown, store->ChannelSeries(22, {})));
    QCOMPARE(added[1].size(), added[0].size());
    // A channel ticked afterwards has the followed frames too, without a read of all of it.
    const int later[] = {7};
    const int reads = cache.Reads();
    QVERIFY(Same(cache.Read(*store, later, {}).front(), store->ChannelSeries(7, {})));
    QCOMPARE(cache.Reads(), reads);
    // A range with an end is not followed.
    const TimeRange bounded{shown[10].at, shown[50].at};
    ReadingsCache ended;
    ended.Read(*store, later, bounded);
    QVERIFY(ended.Follow(*store, later, bounded).series.front().empty());
    QCOMPARE(ended.Reads(), 1);
  }

  void aPassUploadedLateIsTakenInWhereItIsPlaced() {
    korvan::uitest::TestArchive archive;
    std::vector<std::size_t> ends;
    const std::string log = korvan::uitest::PassesLog(90, 30, 7200, false, &ends);
    QVERIFY(ends.size() >= 90);
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("later.kss"), log.substr(ends[29])), "ZX1GND"));
    ReadingsCache cache;
    const int channels[] = {22};
    std::size_t before = 0;
    {
      const auto store = archive.Open();
      before = cache.Read(*store, channels, {}).front().size();
    }
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("earlier.kss"), log.substr(0, ends[29])), "ZX2RLY"));
    const auto store = archive.Open();
    const ReadingsCache::Followed followed = cache.Follow(*store, channels, {});
    QVERIFY(followed.whole);
    QVERIFY(followed.series.front().size() >= before + 30);
    QVERIFY(Same(followed.series.front(), store->ChannelSeries(22, {})));
    // Taken in once, and a range inside All (the late pass's) comes from what is held.
    const ReadingsCache::Followed again = cache.Follow(*store, channels, {});
    QVERIFY(!again.whole && again.series.front().empty());
    const int reads = cache.Reads();
    const korvan::archive::Pass first = store->Passes({}).front();
    const TimeRange late{first.start, first.end};
    QVERIFY(Same(cache.Read(*store, channels, late).front(), store->ChannelSeries(22, late)));
    QCOMPARE(cache.Reads(), reads);
  }
};

}  // namespace

QTEST_MAIN(ReadingsCacheTest)
#include "readings_cache_test.moc"
