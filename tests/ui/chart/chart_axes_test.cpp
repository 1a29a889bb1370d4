/*
 * Checks the pure axis helpers the telemetry chart relies on: frame-axis tick choice, rounded
 * value scales, per-pixel-column envelope thinning, calendar-aligned time ticks and tick text.
 * Each check is a data-driven QTest pair, where the `_data` slot fills named columns and the test
 * slot fetches one row at a time. The helpers are called directly, so nothing here needs a widget
 * or a display.
 */
#include "ui/chart/chart_axes.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

using korvan::ui::TickFrames;

// QTest columns can hold only types registered with the meta-type system, so this lets `ticks`
// carry a `std::vector<int>`.
Q_DECLARE_METATYPE(std::vector<int>)

class ChartAxesTest : public QObject {
  Q_OBJECT

 private slots:
  // With at most 8 labels, each case spells out the expected ticks. 9 rows need step 2, giving
  // {2,4,6,8}. 30 rows need step 5: multiples of 5 up to 30, plus frame 1, make 7 ticks.
  void tickFrames_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::vector<int>>("ticks");
    QTest::newRow("no rows") << 0 << std::vector<int>{};
    QTest::newRow("one") << 1 << std::vector<int>{1};
    QTest::newRow("five, every frame") << 5 << std::vector<int>{1, 2, 3, 4, 5};
    QTest::newRow("just fits") << 8 << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("one too many: every second") << 9 << std::vector<int>{2, 4, 6, 8};
    QTest::newRow("step five adds frame 1") << 30 << std::vector<int>{1, 5, 10, 15, 20, 25, 30};
    QTest::newRow("hundred") << 100 << std::vector<int>{1, 20, 40, 60, 80, 100};
    QTest::newRow("long log") << 100000 << std::vector<int>{1, 20000, 40000, 60000, 80000, 100000};
  }
  void tickFrames() {
    QFETCH(int, rows);
    QFETCH(std::vector<int>, ticks);
    // Every data row uses the same limit of 8, so the expected lists above never exceed 8 entries.
    QCOMPARE(TickFrames(rows, 8), ticks);
  }

  void tickFramesStayFewAndInRange() {
    // Row counts spread from tiny to millions, so many different step sizes are exercised.
    for (int rows : {2, 7, 13, 49, 51, 199, 200, 999, 12345, 65535, 99999, 100001, 2000000}) {
      const std::vector<int> ticks = TickFrames(rows, 8);
      // The message prints the row count, so a failure names which size broke.
      QVERIFY2(!ticks.empty() && ticks.size() <= 8, qPrintable(QString::number(rows)));
      QVERIFY(ticks.front() >= 1 && ticks.back() <= rows);
      for (std::size_t i = 1; i < ticks.size(); ++i) QVERIFY(ticks[i] > ticks[i - 1]);
      // The labels spread over the whole log, not just its start.
      QVERIFY2(ticks.back() > rows / 2, qPrintable(QString::number(rows)));
    }
  }

  // The test asks for about 5 ticks. Each row gives the rounded bounds and tick count expected.
  // For example, -6.113..101.05 widens to -25..125 in steps of 25, which is 7 ticks.
  void niceScale_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("ticks");
    QTest::newRow("small positive") << 0.212 << 3.808 << 0.0 << 4.0 << 5;
    QTest::newRow("across zero, step 25") << -6.113 << 101.05 << -25.0 << 125.0 << 7;
    QTest::newRow("flat line") << 77.0 << 77.0 << 76.0 << 78.0 << 5;
    QTest::newRow("flat at zero") << 0.0 << 0.0 << -1.0 << 1.0 << 5;
    QTest::newRow("tiny currents") << 0.0021 << 0.0049 << 0.002 << 0.005 << 4;
    QTest::newRow("ends on steps already") << -20.0 << 20.0 << -20.0 << 20.0 << 5;
  }
  void niceScale() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, ticks);
    const korvan::ui::AxisScale scale = korvan::ui::NiceScale(low, high, 5);
    // qFuzzyCompare fails when one side is exactly zero, so both sides are shifted by 1 before
    // comparing.
    QVERIFY(qFuzzyCompare(1 + scale.min, 1 + min));
    QVERIFY(qFuzzyCompare(1 + scale.max, 1 + max));
    QCOMPARE(scale.ticks, ticks);
    QVERIFY(scale.min <= low && scale.max >= high);
    // Every tick value prints short, so no label is cut off.
    const double step = (scale.max - scale.min) / (scale.ticks - 1);
    for (int i = 0; i < scale.ticks; ++i) {
      QVERIFY(QString::asprintf("%g", scale.min + i * step).size() <= 6);
    }
  }

  // Each row gives a frame count, a visible x range in frame units, and a pixel-column count.
  void envelopeKeepsEveryColumnsExtremes_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole long log") << 100000 << 0.5 << 100000.5 << 700;
    QTest::newRow("zoomed into the middle") << 100000 << 30000.25 << 41234.75 << 700;
    QTest::newRow("uneven share per column") << 5000 << 0.5 << 5000.5 << 333;
    QTest::newRow("few frames: each its own point") << 1000 << 0.5 << 1000.5 << 700;
  }
  void envelopeKeepsEveryColumnsExtremes() {
    QFETCH(int, rows);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, columns);
    // A fixed seed makes the random values, tenths from 0 to 99.9, the same on every run.
    std::mt19937 random(7);
    std::vector<double> values(static_cast<std::size_t>(rows));
    for (double& v : values) v = static_cast<double>(random() % 1000) / 10.0;
    const QList<QPointF> points = korvan::ui::EnvelopePoints(values, lo, hi, columns);
    // At most four points per column, plus one neighbour frame outside the view on each side.
    QVERIFY(points.size() <= 4 * columns + 2);

    const double perColumn = (hi - lo) / columns;
    // Clamping keeps x equal to `hi` inside the last column rather than one past it.
    auto columnOf = [&](double x) { return std::clamp(static_cast<int>((x - lo) / perColumn), 0, columns - 1); };
    // These are the whole frame numbers inside the view. With lo 0.5 and hi 1000.5 they are 1 and
    // 1000.
    const int first = static_cast<int>(std::ceil(lo)), last = static_cast<int>(std::floor(hi));
    // When every frame in view plus both neighbours fits in the point budget, nothing is thinned.
    // The 1000-frame case has 1002 ≤ 2800, so the test expects exactly 1000 points, one per frame.
    if (last - first + 3 <= 4 * columns) {
      QCOMPARE(points.size(), static_cast<qsizetype>(std::min(rows, last + 1) - std::max(1, first - 1) + 1));
      // A point's x is its 1-based frame number, so its value sits at index x-1.
      for (const QPointF& p : points) QCOMPARE(p.y(), values[static_cast<std::size_t>(p.x()) - 1]);
      return;
    }
    // The frames beyond either side are drawn where they are.
    const bool before = first > 1, after = last < rows;
    if (before) QCOMPARE(points.front(), QPointF(first - 1, values[static_cast<std::size_t>(first) - 2]));
    if (after) QCOMPARE(points.back(), QPointF(last + 1, values[static_cast<std::size_t>(last)]));
    // Drawn points and all true values are grouped by column. Each column must then agree on its
    // first, last, lowest and highest value. For the whole long log, that is about 142.9 frames
    // per column.
    std::vector<QList<double>> drawn(static_cast<std::size_t>(columns));
    for (qsizetype i = before ? 1 : 0; i < points.size() - (after ? 1 : 0); ++i)
      drawn[static_cast<std::size_t>(columnOf(points[i].x()))] << points[i].y();
    std::vector<QList<double>> all(static_cast<std::size_t>(columns));
    for (int n = first; n <= last; ++n)
      all[static_cast<std::size_t>(columnOf(n))] << values[static_cast<std::size_t>(n) - 1];
    for (int c = 0; c < columns; ++c) {
      const QList<double>& got = drawn[static_cast<std::size_t>(c)];
      const QList<double>& want = all[static_cast<std::size_t>(c)];
      QCOMPARE(got.isEmpty(), want.isEmpty());
      if (want.isEmpty()) continue;
      QCOMPARE(got.front(), want.front());
      QCOMPARE(got.back(), want.back());
      QCOMPARE(*std::min_element(got.begin(), got.end()), *std::min_element(want.begin(), want.end()));
      QCOMPARE(*std::max_element(got.begin(), got.end()), *std::max_element(want.begin(), want.end()));
    }
  }

  void timeTicksAreRoundForTheSpan_data() {
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QStringList>("labels");
    // The start time is a Unix time in seconds.
    const double may3 = 1'998'724'365;  // 2033-05-03 09:12:45 UTC
    QTest::newRow("ten minutes: minutes")
        << may3 << may3 + 600 << qint64(120) << QStringList{"09:14\n2033-05-03", "09:16", "09:18", "09:20", "09:22"};
    QTest::newRow("half a minute: seconds")
        << may3 << may3 + 30 << qint64(10) << QStringList{"09:12:50\n2033-05-03", "09:13:00", "09:13:10"};
    QTest::newRow("a day: hours, the date under each new day")
        << may3 << may3 + 86400 << qint64(6 * 3600)
        << QStringList{"12:00\n2033-05-03", "18:00", "00:00\n2033-05-04", "06:00"};
    QTest::newRow("three weeks: days") << may3 << may3 + 21 * 86400.0 << qint64(7 * 86400)
                                       << QStringList{"2033-05-05", "2033-05-12", "2033-05-19"};
  }
  void timeTicksAreRoundForTheSpan() {
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(qint64, step);
    QFETCH(QStringList, labels);
    const int maxTicks = 6;
    // At most 6 ticks, with a step chosen to suit the span. For example, ten minutes gives
    // 2-minute steps.
    const korvan::ui::TimeTicks ticks = korvan::ui::RoundTimeTicks(lo, hi, maxTicks);
    QCOMPARE(ticks.step, step);
    QVERIFY(static_cast<int>(ticks.at.size()) <= maxTicks);
    QStringList texts;
    std::optional<std::int64_t> day;
    for (const std::int64_t t : ticks.at) {
      QVERIFY(t >= lo && t <= hi);
      QCOMPARE(t % step, 0);  // a multiple of the step since 1970: days start at midnight UTC
      // The date is requested when the tick's day number differs from the previous one. The first
      // tick always qualifies, because the empty optional never equals a value.
      texts << korvan::ui::TimeTickText(t, ticks.step, t / 86400 != day);
      day = t / 86400;
    }
    QCOMPARE(texts, labels);
  }

  void tickTextIsARoundNumber_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("text");
    // Rounding noise near zero must print as "0", and 0.1+0.2 must print as "0.3". The step
    // decides how many decimals are kept.
    QTest::newRow("zero missed by a rounding error") << -1.3877787807814457e-17 << 0.1 << "0";
    QTest::newRow("tiny positive zero") << 4.336808689942018e-19 << 0.002 << "0";
    QTest::newRow("sum of tenths") << 0.30000000000000004 << 0.1 << "0.3";
    QTest::newRow("quarter steps") << 0.75 << 0.25 << "0.75";
    QTest::newRow("two and a half") << -7.5 << 2.5 << "-7.5";
    QTest::newRow("whole steps") << 125.0 << 25.0 << "125";
    QTest::newRow("small currents") << 0.0030000000000000001 << 0.001 << "0.003";
  }
  void tickTextIsARoundNumber() {
    QFETCH(double, value);
    QFETCH(double, step);
    QFETCH(QString, text);
    QCOMPARE(korvan::ui::TickText(value, step), text);
  }
};

// This main builds a QCoreApplication only, which is enough because no widget is created.
QTEST_GUILESS_MAIN(ChartAxesTest)
#include "chart_axes_test.moc"
