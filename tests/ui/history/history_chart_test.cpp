#include "ui/history/history_chart.h"

#include <QTest>
#include <vector>

#include "ui/chart/chart_axes.h"

using korvan::archive::SeriesPoint;
using korvan::ui::HistoryChart;

namespace {

// Points at the given instants, frame ids from 1, values from values (or 1, 2, 3 …).
std::vector<SeriesPoint> PointsAt(const std::vector<std::int64_t>& at, const std::vector<double>& values = {}) {
  std::vector<SeriesPoint> points;
  for (std::size_t i = 0; i < at.size(); ++i)
    points.push_back(
        {static_cast<std::int64_t>(i) + 1, at[i], i < values.size() ? values[i] : static_cast<double>(i + 1)});
  return points;
}

// Three passes of 30 frames a minute apart, two hours between passes; the middle pass
// holds values around 50, the others around 10.
std::vector<SeriesPoint> ThreePasses() {
  std::vector<std::int64_t> at;
  std::vector<double> values;
  for (int pass = 0; pass < 3; ++pass) {
    for (int n = 0; n < 30; ++n) {
      at.push_back(1'800'000'000 + pass * 7200 + n * 60);
      values.push_back((pass == 1 ? 50 : 10) + n % 5);
    }
  }
  return PointsAt(at, values);
}

}  // namespace

class HistoryChartTest : public QObject {
  Q_OBJECT

 private slots:
  void lineBreaksWhereFramesAreFurtherApartThanTheThreshold_data() {
    QTest::addColumn<std::vector<std::int64_t>>("at");
    QTest::addColumn<std::vector<std::size_t>>("runs");
    const std::int64_t gap = korvan::ui::kLineBreakSeconds;
    QTest::newRow("no frames") << std::vector<std::int64_t>{} << std::vector<std::size_t>{};
    QTest::newRow("one frame") << std::vector<std::int64_t>{100} << std::vector<std::size_t>{0};
    QTest::newRow("frames of one clock share a second")
        << std::vector<std::int64_t>{100, 100, 100, 160} << std::vector<std::size_t>{0};
    QTest::newRow("exactly the threshold apart stays joined")
        << std::vector<std::int64_t>{0, gap, 2 * gap} << std::vector<std::size_t>{0};
    QTest::newRow("one second more breaks")
        << std::vector<std::int64_t>{0, gap + 1, gap + 61} << std::vector<std::size_t>{0, 1};
    QTest::newRow("passes two hours apart")
        << std::vector<std::int64_t>{0, 60, 7200, 7260, 14400} << std::vector<std::size_t>{0, 2, 4};
  }
  void lineBreaksWhereFramesAreFurtherApartThanTheThreshold() {
    QFETCH(std::vector<std::int64_t>, at);
    QFETCH(std::vector<std::size_t>, runs);
    QCOMPARE(korvan::ui::LineRuns(PointsAt(at), korvan::ui::kLineBreakSeconds), runs);
  }

  void chartDrawsOnePiecePerPassAndJoinsGapsTooNarrowToSee() {
    HistoryChart chart;
    chart.resize(800, 400);
    const auto points = ThreePasses();
    QVERIFY(chart.SetLine(22, QStringLiteral("Battery 1"), QStringLiteral("V"), points));
    chart.SetExtent(static_cast<double>(points.front().at), static_cast<double>(points.back().at));
    QCOMPARE(chart.Pieces(22).size(), 3);
    for (const QPolygonF& piece : chart.Pieces(22)) QCOMPARE(piece.size(), 30);  // a point per frame
    // Zoomed into the second pass, the line leaves it at neither side: nothing joins it.
    chart.SetView(static_cast<double>(points[30].at), static_cast<double>(points[59].at));
    QCOMPARE(chart.Pieces(22).size(), 1);
    QCOMPARE(chart.Pieces(22).front().size(), 30);

    // Over a year two hours are a fraction of a pixel: no break could be seen there.
    chart.SetExtent(static_cast<double>(points.front().at) - 365 * 86400.0, static_cast<double>(points.back().at));
    QCOMPARE(chart.Pieces(22).size(), 1);
  }

  void valueAxisFollowsWhatIsInView() {
    HistoryChart chart;
    chart.resize(800, 400);
    const auto points = ThreePasses();
    chart.SetLine(22, QStringLiteral("Battery 1"), QStringLiteral("V"), points);
    chart.SetExtent(static_cast<double>(points.front().at), static_cast<double>(points.back().at));
    const korvan::ui::AxisScale all = korvan::ui::NiceScale(10, 54, 5);
    QCOMPARE(chart.ValueRange(0), std::make_pair(all.min, all.max));
    chart.SetView(static_cast<double>(points[0].at), static_cast<double>(points[29].at));
    const korvan::ui::AxisScale first = korvan::ui::NiceScale(10, 14, 5);
    QCOMPARE(chart.ValueRange(0), std::make_pair(first.min, first.max));
  }

  void unitsShareAnAxisASecondGoesRightAThirdIsRefused() {
    HistoryChart chart;
    chart.resize(800, 400);
    const auto points = ThreePasses();
    QVERIFY(chart.SetLine(22, QStringLiteral("Battery 1"), QStringLiteral("V"), points));
    QVERIFY(chart.SetLine(23, QStringLiteral("Battery 2"), QStringLiteral("V"), points));
    QVERIFY(chart.SetLine(20, QStringLiteral("RX Temp"), QStringLiteral("\u00b0C"), points));
    QCOMPARE(chart.AxisUnit(0), std::optional<QString>(QStringLiteral("V")));
    QCOMPARE(chart.AxisUnit(1), std::optional<QString>(QStringLiteral("\u00b0C")));
    QVERIFY(!chart.ValueLabels(1).isEmpty());

    const std::optional<QString> refusal = chart.Refusal(QStringLiteral("A"));
    QVERIFY(refusal.has_value());
    QVERIFY2(refusal->contains(QStringLiteral("untick")) && refusal->contains(QStringLiteral("V")) &&
                 refusal->contains(QStringLiteral("\u00b0C")),
             qPrintable(*refusal));
    QVERIFY(!chart.SetLine(11, QStringLiteral("+5V RX Current"), QStringLiteral("A"), points));
    QVERIFY(!chart.HasLine(11));
    // Raw counts are a unit of their own.
    QVERIFY(chart.Refusal(QString()).has_value());

    // With both volt lines gone the temperature takes the left axis, and a current may come.
    chart.RemoveLine(22);
    chart.RemoveLine(23);
    QCOMPARE(chart.AxisUnit(0), std::optional<QString>(QStringLiteral("\u00b0C")));
    QVERIFY(!chart.AxisUnit(1).has_value());
    QVERIFY(chart.SetLine(11, QStringLiteral("+5V RX Current"), QStringLiteral("A"), points));
    QCOMPARE(chart.AxisUnit(1), std::optional<QString>(QStringLiteral("A")));
    QVERIFY(chart.Colour(20) != chart.Colour(11));
  }

  void statisticsCountOnlyTheFramesInView() {
    const auto points = PointsAt({10, 20, 20, 30, 40}, {5, -1, 7, 2, 100});
    const korvan::ui::SeriesStats stats = korvan::ui::StatsInView(points, 20, 30);
    QCOMPARE(stats.frames, std::int64_t{3});
    QCOMPARE(stats.min, -1.0);
    QCOMPARE(stats.max, 7.0);
    QCOMPARE(stats.mean, 8.0 / 3);
    QCOMPARE(korvan::ui::StatsInView(points, 41, 50).frames, std::int64_t{0});
  }

  void clickOnAPointNamesItsFrameAndHoverSaysWhatItIs() {
    HistoryChart chart;
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const auto points = ThreePasses();
    chart.SetLine(22, QStringLiteral("Battery 1"), QStringLiteral("V"), points);
    chart.SetExtent(static_cast<double>(points.front().at), static_cast<double>(points.back().at));
    std::int64_t clicked = 0;
    connect(&chart, &HistoryChart::FrameClicked, this, [&clicked](std::int64_t frame) { clicked = frame; });
    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.PixelOf(22, 40).toPoint());
    QCOMPARE(clicked, points[40].frame);
    const auto at = chart.PointAt(chart.PixelOf(22, 40).toPoint());
    QVERIFY(at.has_value());
    // 1'800'000'000 + 7200 + 10 × 60 s
    QCOMPARE(chart.TipText(at->first, at->second), QStringLiteral("2027-01-15 10:10:00 UTC\n22 Battery 1   50 V"));
  }
};

QTEST_MAIN(HistoryChartTest)
#include "history_chart_test.moc"
