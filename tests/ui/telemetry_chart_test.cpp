/*
 * Checks the chart's pure helpers and the widget together. TickFrames and NiceScale are tested as
 * plain functions over tables of inputs. The TelemetryChart tests load rows through SetRows or
 * AppendRows, then read back the series, axes, tick labels and tip texts. Rows are points whose x
 * is a frame number counted from 1, each paired with a time string that may be empty. The hover
 * test needs a shown window, since it maps a data point to screen coordinates and sends a real
 * tooltip event to the viewport.
 */
#include "ui/telemetry_chart.h"

#include <QHelpEvent>
#include <QLineSeries>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>

using korvan::ui::TelemetryChart;
using korvan::ui::TickFrames;

// Registers std::vector<int> with the meta-type system, which QTest::addColumn and QFETCH need for
// the ticks column; QList<int> is already known to Qt.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Value i gets x = i + 1, so frames are numbered from 1 as TickFrames and TipText expect; times
// pairs with values by index.
void Fill(TelemetryChart& chart, const std::vector<double>& values, const std::vector<std::string>& times) {
  QList<QPointF> points;
  for (std::size_t i = 0; i < values.size(); ++i) points << QPointF(static_cast<double>(i + 1), values[i]);
  chart.SetRows(points, times);
}

}  // namespace

class TelemetryChartTest : public QObject {
  Q_OBJECT

 private slots:
  // Eight is the largest tick count asked for. Up to eight rows, every frame gets a tick; from
  // nine on, the expected ticks fall on multiples of a step (2, 5, 20, 20000), with frame 1 added
  // when there is room. 30 rows at step 5 give six multiples plus frame 1, seven ticks, while 9
  // rows at step 2 give 2, 4, 6, 8 and neither frame 1 nor frame 9.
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
    QCOMPARE(TickFrames(rows, 8), ticks);
  }

  // The counts sit around step changes and at very large sizes; for each, the ticks must number
  // one to eight, lie inside 1..rows and rise strictly.
  void tickFramesStayFewAndInRange() {
    for (int rows : {2, 7, 13, 49, 51, 199, 200, 999, 12345, 65535, 99999, 100001, 2000000}) {
      const std::vector<int> ticks = TickFrames(rows, 8);
      QVERIFY2(!ticks.empty() && ticks.size() <= 8, qPrintable(QString::number(rows)));
      QVERIFY(ticks.front() >= 1 && ticks.back() <= rows);
      for (std::size_t i = 1; i < ticks.size(); ++i) QVERIFY(ticks[i] > ticks[i - 1]);
      // The labels spread over the whole log, not just its start.
      QVERIFY2(ticks.back() > rows / 2, qPrintable(QString::number(rows)));
    }
  }

  // NiceScale is asked for 5 ticks, yet the expected count follows the step. 0.212..3.808 widens
  // to 0..4 at step 1 (5 ticks), -6.113..101.05 to -25..125 at step 25 (7 ticks), and
  // 0.0021..0.0049 to 0.002..0.005 at step 0.001 (4 ticks); a flat line is widened by one on each
  // side.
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
    // qFuzzyCompare fails when one side is zero, so both sides are shifted by one, as for the 0.0
    // and -1.0 bounds here.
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

  // The second Fill must drop all four earlier rows, and a frame past the new row count gives an
  // empty label, the same as a frame with an empty time.
  void rowsReplaceEarlierOnes() {
    TelemetryChart chart;
    Fill(chart, {1, 2, 3, 4}, {"a", "b", "c", "d"});
    Fill(chart, {7.5, -2}, {"10:00:00", ""});
    QCOMPARE(chart.RowCount(), 2);
    QCOMPARE(chart.Series()->count(), 2);
    QCOMPARE(chart.Series()->at(0), QPointF(1, 7.5));
    QCOMPARE(chart.Series()->at(1), QPointF(2, -2));
    QCOMPARE(chart.RowLabel(1), QStringLiteral("10:00:00"));
    QCOMPARE(chart.RowLabel(2), QString());
    QCOMPARE(chart.RowLabel(3), QString());
    auto* axisY = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).front());
    QVERIFY(axisY->min() <= -2 && axisY->max() >= 7.5);
  }

  // Five rows fit under the eight-tick limit, so every frame has a label: its time, a line break
  // and its frame number.
  void tickLabelsShowTimeAndStayDistinct() {
    TelemetryChart chart;
    // Frames sharing a time, and frames without one, still need labels of their own.
    Fill(chart, {1, 2, 3, 4, 5}, {"", "", "12:00:05", "12:00:05", "\xB0<&"});
    const QStringList labels = chart.TickLabels();
    QCOMPARE(labels.size(), 5);
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), 5);
    QCOMPARE(labels[0], QStringLiteral("<br>#1"));  // the frame number stays on the second line
    QVERIFY(labels[2].startsWith(QStringLiteral("12:00:05")) && labels[2].endsWith(QStringLiteral("#3")));
    // The expected text shows < and & turned into HTML entities, since the label itself carries
    // markup.
    QCOMPARE(labels[4], QStringLiteral("\u00B0&lt;&amp;<br>#5"));
  }

  // Frame 1 has an empty time and shows "(no time)"; frame 3 lies past the two rows and gives an
  // empty tip.
  void tipTextNamesFrameTimeAndValue_data() {
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("tip");
    QTest::newRow("with time") << 2 << "Frame #2   12:00:05   -6.113";
    QTest::newRow("before any time frame") << 1 << "Frame #1   (no time)   0.212";
    QTest::newRow("beyond the rows") << 3 << "";
  }
  void tipTextNamesFrameTimeAndValue() {
    QFETCH(int, frame);
    QFETCH(QString, tip);
    TelemetryChart chart;
    // The values pass through float, so as doubles they are not exactly 0.212 and -6.113; the
    // expected tips show them printed short rather than with every digit.
    Fill(chart, {static_cast<double>(0.212f), static_cast<double>(-6.113f)}, {"", "12:00:05"});
    QCOMPARE(chart.TipText(frame), tip);
  }

  void hoverShowsNearestFrame() {
    TelemetryChart chart;
    chart.resize(737, 257);
    // A widget tooltip is set so that the comparison below proves the chart's own frame text
    // replaces it.
    chart.setToolTip(QStringLiteral("graphical value"));
    Fill(chart, {1, 5, 2, 8}, {"t1", "t2", "t3", "t4"});
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // x = 3.2 lies between frames 3 and 4 and nearer 3, so the tip must name frame 3.
    const QPointF onFrame3 = chart.chart()->mapToPosition(QPointF(3.2, 2), chart.Series());
    // Chart coordinates go to the scene, then to the view's coordinates, which are the ones the
    // viewport's events use.
    const QPoint local = chart.mapFromScene(chart.chart()->mapToScene(onFrame3));
    QHelpEvent help(QEvent::ToolTip, local, chart.viewport()->mapToGlobal(local));
    QApplication::sendEvent(chart.viewport(), &help);
    QCOMPARE(QToolTip::text(), chart.TipText(3));
    // The tip is hidden so that it does not linger into later tests.
    QToolTip::hideText();
  }

  // Rows arriving in pieces end as the same chart as all rows set at once.
  void appendedRowsEqualRowsSetAtOnce_data() {
    QTest::addColumn<QList<int>>("pieces");  // rows per AppendRows call
    QTest::newRow("one by one") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("first alone, then a batch") << QList<int>{1, 29};
    // The row count grows through 7, 9, 49 and 200, crossing the points where TickFrames moves
    // from every frame to a step and between steps.
    QTest::newRow("batches past the tick step changes") << QList<int>{7, 2, 40, 151};
    QTest::newRow("an empty piece changes nothing") << QList<int>{3, 0, 2};
  }
  void appendedRowsEqualRowsSetAtOnce() {
    QFETCH(QList<int>, pieces);
    QList<QPointF> points;
    std::vector<std::string> labels;
    int rows = 0;
    for (const int piece : pieces) rows += piece;
    for (int n = 1; n <= rows; ++n) {
      // A value that first climbs, then falls below where it started, so both ends of the axis move.
      points << QPointF(n, n <= rows / 2 ? 50.0 + n * 0.7 : 48.0 - n * 0.03);
      // n % 50 keeps the seconds in 10..59, so each label keeps the time's shape.
      labels.push_back("12:00:" + std::to_string(10 + n % 50));
    }
    TelemetryChart whole;
    whole.SetRows(points, labels);

    TelemetryChart growing;
    // The old row and the empty SetRows check that clearing leaves nothing behind for AppendRows
    // to keep.
    growing.SetRows({QPointF(1, 99)}, {"old"});  // an earlier log's row, replaced first
    growing.SetRows({}, {});
    int done = 0;
    for (const int piece : pieces) {
      // points.mid and the label slice take the same rows; a piece of 0 passes two empty lists.
      growing.AppendRows(points.mid(done, piece),
                         std::vector<std::string>(labels.begin() + done, labels.begin() + done + piece));
      done += piece;
      QCOMPARE(growing.RowCount(), done);
    }
    QCOMPARE(growing.Series()->points(), whole.Series()->points());
    QCOMPARE(growing.TickLabels(), whole.TickLabels());
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
      auto* grown = qobject_cast<QValueAxis*>(growing.chart()->axes(orientation).front());
      auto* set = qobject_cast<QValueAxis*>(whole.chart()->axes(orientation).front());
      QCOMPARE(grown->min(), set->min());
      QCOMPARE(grown->max(), set->max());
      QCOMPARE(grown->tickCount(), set->tickCount());
    }
    // The last frame's tip must match as well.
    QCOMPARE(growing.TipText(rows), whole.TipText(rows));
  }

  void noRowsGiveEmptyChart() {
    TelemetryChart chart;
    Fill(chart, {3, 4}, {"x", "y"});
    chart.SetRows({}, {});
    QCOMPARE(chart.RowCount(), 0);
    QCOMPARE(chart.Series()->count(), 0);
    QVERIFY(chart.TickLabels().isEmpty());
    // With no rows, frame 1 is out of range and gets an empty tip.
    QCOMPARE(chart.TipText(1), QString());
  }
};

QTEST_MAIN(TelemetryChartTest)
#include "telemetry_chart_test.moc"
