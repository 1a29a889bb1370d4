#include "ui/chart/telemetry_chart.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLineSeries>
#include <QMap>
#include <QMenu>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <cmath>
#include <random>

using korvan::ui::ChartRows;
using korvan::ui::TelemetryChart;
using Time = ChartRows::Time;
using DateOfFrame = QMap<int, QString>;

namespace {

// Rows from values, time texts and satellite times (where the lists are shorter: none).
ChartRows Rows(const std::vector<double>& values, const std::vector<std::string>& labels = {},
               const std::vector<Time>& times = {}) {
  ChartRows rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows.Add(values[i], i < labels.size() ? labels[i] : std::string(), i < times.size() ? times[i] : Time());
  }
  return rows;
}

// count rows of rows from row first on.
ChartRows Slice(const ChartRows& rows, std::size_t first, std::size_t count) {
  ChartRows slice;
  for (std::size_t n = first; n < first + count; ++n) slice.Add(rows.Value(n), rows.Label(n), rows.SatelliteTime(n));
  return slice;
}

void Fill(TelemetryChart& chart, const std::vector<double>& values, const std::vector<std::string>& times) {
  chart.SetRows(Rows(values, times));
}

constexpr std::int64_t kMay3 = 20941 * std::int64_t{86400};  // 2027-05-03T00:00:00Z

// "22:30:00" for a time of day in seconds.
std::string ClockOf(std::int64_t seconds) {
  const std::int64_t s = (seconds % 86400 + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text;
}

// A hundred frames a minute apart from 22:30 on 2027-05-03: frame 91 is the first of May 4.
// Frame 1 came before any time frame, and frame 50's clock text named no real date: both
// without a satellite time, the first without a time text too.
struct MidnightRows {
  ChartRows all;
  MidnightRows() {
    for (int n = 1; n <= 100; ++n) {
      const std::int64_t t = kMay3 + 22 * 3600 + 30 * 60 + (n - 1) * 60;
      all.Add(20 + n % 7, n == 1 ? "" : ClockOf(t), n == 1 || n == 50 ? Time() : Time(t));
    }
  }
};

// The dates the axis labels carry (the line after the frame number), keyed by frame.
QMap<int, QString> LabelDates(const TelemetryChart& chart) {
  QMap<int, QString> dates;
  for (const QString& label : chart.TickLabels()) {
    const QStringList lines = label.split(QStringLiteral("<br>"));
    if (lines.size() > 2) dates.insert(lines[1].mid(1).toInt(), lines[2]);
  }
  return dates;
}

}  // namespace

class TelemetryChartTest : public QObject {
  Q_OBJECT

 private slots:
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

  void tickLabelsShowTimeAndStayDistinct() {
    TelemetryChart chart;
    // Frames sharing a time, and frames without one, still need labels of their own.
    Fill(chart, {1, 2, 3, 4, 5}, {"", "", "12:00:05", "12:00:05", "\xB0<&"});
    const QStringList labels = chart.TickLabels();
    QCOMPARE(labels.size(), 5);
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), 5);
    QCOMPARE(labels[0], QStringLiteral("<br>#1"));  // the frame number stays on the second line
    QVERIFY(labels[2].startsWith(QStringLiteral("12:00:05")) && labels[2].endsWith(QStringLiteral("#3")));
    QCOMPARE(labels[4], QStringLiteral("\u00B0&lt;&amp;<br>#5"));
  }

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
    Fill(chart, {static_cast<double>(0.212f), static_cast<double>(-6.113f)}, {"", "12:00:05"});
    QCOMPARE(chart.TipText(frame), tip);
  }

  void hoverShowsNearestFrame() {
    TelemetryChart chart;
    chart.resize(737, 257);
    chart.setToolTip(QStringLiteral("graphical value"));
    Fill(chart, {1, 5, 2, 8}, {"t1", "t2", "t3", "t4"});
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QPointF onFrame3 = chart.chart()->mapToPosition(QPointF(3.2, 2), chart.Series());
    const QPoint local = chart.mapFromScene(chart.chart()->mapToScene(onFrame3));
    QHelpEvent help(QEvent::ToolTip, local, chart.viewport()->mapToGlobal(local));
    QApplication::sendEvent(chart.viewport(), &help);
    QCOMPARE(QToolTip::text(), chart.TipText(3));
    QToolTip::hideText();
  }

  // Rows arriving in pieces end as the same chart as all rows set at once.
  void appendedRowsEqualRowsSetAtOnce_data() {
    QTest::addColumn<QList<int>>("pieces");  // rows per AppendRows call
    QTest::newRow("one by one") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("first alone, then a batch") << QList<int>{1, 29};
    QTest::newRow("batches past the tick step changes") << QList<int>{7, 2, 40, 151};
    QTest::newRow("an empty piece changes nothing") << QList<int>{3, 0, 2};
  }
  void appendedRowsEqualRowsSetAtOnce() {
    QFETCH(QList<int>, pieces);
    ChartRows all;
    int rows = 0;
    for (const int piece : pieces) rows += piece;
    for (int n = 1; n <= rows; ++n) {
      // A value that first climbs, then falls below where it started, so both ends of the axis move.
      all.Add(n <= rows / 2 ? 50.0 + n * 0.7 : 48.0 - n * 0.03, "12:00:" + std::to_string(10 + n % 50));
    }
    TelemetryChart whole;
    whole.SetRows(all);

    TelemetryChart growing;
    growing.SetRows(Rows({99}, {"old"}));  // an earlier log's row, replaced first
    growing.SetRows({});
    int done = 0;
    for (const int piece : pieces) {
      growing.AppendRows(Slice(all, static_cast<std::size_t>(done) + 1, static_cast<std::size_t>(piece)));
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
    QCOMPARE(growing.TipText(rows), whole.TipText(rows));
  }

  // Whatever the zoom, each pixel column gets the first, lowest, highest and last value of
  // its frames, in frame order, so the drawn line covers exactly the pixels all points would.
  // One frame out of a hundred thousand that stands out is still drawn.
  void singleSpikeIsDrawn() {
    std::vector<double> values(100000, 1.0);
    values[54321] = 9.0;
    TelemetryChart chart;
    chart.resize(737, 257);
    chart.SetRows(Rows(values));
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QCoreApplication::processEvents();
    QVERIFY(chart.Series()->count() < 4000);
    const QImage image = chart.grab().toImage();
    const QPoint top = chart.mapFromScene(
        chart.chart()->mapToScene(chart.chart()->mapToPosition(QPointF(54322, 9.0), chart.Series())));
    const QColor line = chart.Series()->pen().color();
    bool found = false;
    for (int x = top.x() - 2; x <= top.x() + 2; ++x) {
      for (int y = top.y() - 2; y <= top.y() + 2; ++y) found = found || image.pixelColor(x, y) == line;
    }
    QVERIFY(found);
  }

  // Values around zero in small steps: every label reads as the tick it stands for.
  void valueLabelsAreRoundNumbers() {
    TelemetryChart chart;
    Fill(chart, {-0.3, 0.1, 0.2}, {"", "", ""});
    const QStringList labels = chart.ValueLabels();
    QCOMPARE(labels, (QStringList{"-0.3", "-0.2", "-0.1", "0", "0.1", "0.2"}));
  }

  // Zoomed in, the value axis spans what is in view; reset, the whole log again.
  void valueAxisFollowsTheZoom() {
    TelemetryChart chart;
    std::vector<double> values(1000, 1.0);
    for (int n = 0; n < 1000; ++n) values[static_cast<std::size_t>(n)] = n < 500 ? 1.0 + n % 3 * 0.1 : 40.0 + n % 7;
    chart.SetRows(Rows(values));
    QCOMPARE(chart.ValueLabels().front(), QStringLiteral("0"));
    QCOMPARE(chart.ValueLabels().back(), QStringLiteral("50"));
    chart.SetView(100.5, 200.5);
    QCOMPARE(chart.ValueLabels(), (QStringList{"1", "1.05", "1.1", "1.15", "1.2"}));
    chart.ResetZoom();
    QCOMPARE(chart.ValueLabels().back(), QStringLiteral("50"));
  }

  // The span of any range of rows, from the per-block ranges, is what reading every row gives.
  void satelliteTimeSpanMatchesEveryRow() {
    std::mt19937 random(11);
    std::vector<Time> all;
    for (int i = 0; i < 5000; ++i) {
      // Mostly rising, but a clock can jump back; about a third of the rows have no time.
      if (random() % 3 == 0) {
        all.emplace_back();
      } else {
        all.emplace_back(kMay3 + static_cast<std::int64_t>(i) * 20 - static_cast<std::int64_t>(random() % 4000));
      }
    }
    for (int i = 2100; i < 3300; ++i) all[static_cast<std::size_t>(i)].reset();  // more than a whole block
    const ChartRows whole = Rows(std::vector<double>(all.size()), {}, all);
    ChartRows grown;
    for (std::size_t done = 0; done < all.size();) {
      const std::size_t piece = std::min<std::size_t>(all.size() - done, 1 + random() % 1500);
      grown.Append(Slice(whole, done + 1, piece));
      done += piece;
    }
    auto slow = [&all](int first, int last) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
      std::optional<std::pair<std::int64_t, std::int64_t>> span;
      for (int n = std::max(first, 1); n <= std::min(last, static_cast<int>(all.size())); ++n) {
        const Time& t = all[static_cast<std::size_t>(n) - 1];
        if (!t) continue;
        span = span ? std::make_pair(std::min(span->first, *t), std::max(span->second, *t)) : std::make_pair(*t, *t);
      }
      return span;
    };
    std::vector<std::pair<int, int>> ranges{{1, 5000},    {0, 6000}, {1024, 2048}, {1025, 2049}, {2200, 3200},
                                            {3000, 2000}, {7, 7},    {4999, 5000}, {5001, 5100}};
    for (int i = 0; i < 300; ++i) {
      const int a = 1 + static_cast<int>(random() % 5000), b = 1 + static_cast<int>(random() % 5000);
      ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto& [first, last] : ranges) {
      const QByteArray where = QByteArray::number(first) + ".." + QByteArray::number(last);
      QVERIFY2(whole.Span(first, last) == slow(first, last), where.constData());
      QVERIFY2(grown.Span(first, last) == slow(first, last), where.constData());
    }
    QCOMPARE(grown.Size(), all.size());
    for (std::size_t n = 1; n <= all.size(); ++n) QCOMPARE(grown.SatelliteTime(n), all[n - 1]);
  }

  // With the satellite time known, the hover text gives the date before the time.
  void tipTextCarriesTheDateWhenKnown_data() {
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("tip");
    QTest::newRow("known") << 2 << "Frame #2   2027-05-03 09:26:45   34 \u00B0C";
    QTest::newRow("time text, but a clock that named no date") << 3 << "Frame #3   09:27:05   35 \u00B0C";
    QTest::newRow("before any time frame") << 1 << "Frame #1   (no time)   33 \u00B0C";
    QTest::newRow("after midnight") << 4 << "Frame #4   2027-05-04 00:00:05   36 \u00B0C";
  }
  void tipTextCarriesTheDateWhenKnown() {
    QFETCH(int, frame);
    QFETCH(QString, tip);
    TelemetryChart chart;
    chart.SetRows(Rows({33, 34, 35, 36}, {"", "09:26:45", "09:27:05", "00:00:05"},
                       {Time(), Time(kMay3 + 9 * 3600 + 26 * 60 + 45), Time(), Time(kMay3 + 86400 + 5)}));
    chart.SetChannel(38, QStringLiteral("Battery 1 Temp"), QStringLiteral("\u00B0C"));
    QCOMPARE(chart.TipText(frame), tip);
  }

  // The labels name the date where the frames in view lie on more than one day: the first
  // label with a satellite time and the first of each new day; within one day, none does.
  void tickLabelsNameTheDateAcrossMidnight_data() {
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<DateOfFrame>("dates");
    QTest::newRow("whole log: frame 1 has no time")
        << 0.5 << 100.5 << DateOfFrame{{20, "2027-05-03"}, {100, "2027-05-04"}};
    QTest::newRow("zoomed within May 3") << 20.0 << 60.0 << DateOfFrame{};
    QTest::newRow("zoomed within May 4") << 91.0 << 100.5 << DateOfFrame{};
    QTest::newRow("panned over midnight") << 70.0 << 100.0 << DateOfFrame{{70, "2027-05-03"}, {95, "2027-05-04"}};
    // Midnight falls after the last label: the first label still says the view spans days.
    QTest::newRow("midnight after the last label") << 58.0 << 93.0 << DateOfFrame{{60, "2027-05-03"}};
    QTest::newRow("first label without a satellite time: the next one has the date")
        << 49.5 << 95.5 << DateOfFrame{{60, "2027-05-03"}};
  }
  void tickLabelsNameTheDateAcrossMidnight() {
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(DateOfFrame, dates);
    const MidnightRows rows;
    TelemetryChart chart;
    chart.SetRows(rows.all);
    chart.SetView(lo, hi);
    QCOMPARE(LabelDates(chart), dates);
    // Every label keeps its time and frame number on the first two lines.
    for (const QString& label : chart.TickLabels()) {
      const QStringList lines = label.split(QStringLiteral("<br>"));
      const int n = lines.value(1).mid(1).toInt();
      QVERIFY2(n >= 1 && lines[0] == chart.RowLabel(n), qPrintable(label));
    }
    // Back to the whole log, the labels are those of the rows just set.
    chart.ResetZoom();
    QCOMPARE(LabelDates(chart), (DateOfFrame{{20, "2027-05-03"}, {100, "2027-05-04"}}));
  }

  // Rows arriving as a live pass adds them end as the same labels and hover texts as all at once.
  void appendedSatelliteTimesEqualTimesSetAtOnce() {
    const MidnightRows rows;
    TelemetryChart whole;
    whole.SetRows(rows.all);
    TelemetryChart growing;
    growing.SetRows({});
    std::size_t done = 0;
    for (const std::size_t piece : {1, 2, 5, 30, 62}) {
      growing.AppendRows(Slice(rows.all, done + 1, piece));
      QCOMPARE(growing.TickLabels(), [&] {
        TelemetryChart part;
        part.SetRows(Slice(rows.all, 1, done + piece));
        return part.TickLabels();
      }());
      done += piece;
    }
    QCOMPARE(growing.RowCount(), 100);
    QCOMPARE(growing.TickLabels(), whole.TickLabels());
    for (int n = 1; n <= 100; ++n) QCOMPARE(growing.TipText(n), whole.TipText(n));
    // Rows appended without satellite times have none, also after rows that had them.
    growing.AppendRows(Rows({1}, {"00:10:00"}));
    QCOMPARE(growing.TipText(101), QStringLiteral("Frame #101   00:10:00   1"));
  }

  void hoverTextCarriesTheUnit() {
    TelemetryChart chart;
    Fill(chart, {33, 34}, {"09:26:45", "09:27:05"});
    chart.SetChannel(38, QStringLiteral("Battery 1 Temp"), QStringLiteral("\u00B0C"));
    QCOMPARE(chart.TipText(1), QStringLiteral("Frame #1   09:26:45   33 \u00B0C"));
  }

  // The wheel zooms around the pointer, a drag pans, a shift-drag picks a range, a click
  // names its frame, and a double click or Escape shows the whole log again.
  void zoomPanAndClick() {
    std::vector<double> values;
    std::vector<std::string> times;
    for (int n = 1; n <= 1000; ++n) {
      values.push_back(std::sin(n / 50.0));
      times.push_back("t" + std::to_string(n));
    }
    TelemetryChart chart;
    chart.resize(737, 257);
    Fill(chart, values, times);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QCoreApplication::processEvents();
    auto pointOf = [&chart](double x) {
      const QRectF plot = chart.chart()->plotArea();
      const QPointF at(chart.chart()->mapToPosition(QPointF(x, 0), chart.Series()).x(), plot.center().y());
      return chart.mapFromScene(chart.chart()->mapToScene(at));
    };
    QVERIFY(!chart.Zoomed());

    const QPoint at300 = pointOf(300);
    const double under =
        chart.chart()->mapToValue(chart.chart()->mapFromScene(chart.mapToScene(at300)), chart.Series()).x();
    QWheelEvent wheel(at300, chart.viewport()->mapToGlobal(at300), QPoint(), QPoint(0, 3 * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart.viewport(), &wheel);
    QVERIFY(chart.Zoomed());
    QVERIFY(chart.ViewHigh() - chart.ViewLow() < 1000 * 0.6);
    const double stillUnder =
        chart.chart()->mapToValue(chart.chart()->mapFromScene(chart.mapToScene(at300)), chart.Series()).x();
    QVERIFY2(std::abs(stillUnder - under) < 1.5, qPrintable(QStringLiteral("%1 -> %2").arg(under).arg(stillUnder)));
    // The labels follow: every one names a frame in view.
    for (const QString& label : chart.TickLabels()) {
      const int n = label.section(QLatin1Char('#'), -1).toInt();
      QVERIFY2(n >= chart.ViewLow() && n <= chart.ViewHigh(), qPrintable(label));
    }

    const double lowBefore = chart.ViewLow(), spanBefore = chart.ViewHigh() - chart.ViewLow();
    const QPoint from = pointOf((chart.ViewLow() + chart.ViewHigh()) / 2);
    QTest::mousePress(chart.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chart.viewport(), from + QPoint(-100, 0));
    QTest::mouseRelease(chart.viewport(), Qt::LeftButton, {}, from + QPoint(-100, 0));
    QVERIFY(chart.ViewLow() > lowBefore);  // dragged left: later frames come into view
    QVERIFY(qFuzzyCompare(chart.ViewHigh() - chart.ViewLow(), spanBefore));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&chart, &escape);
    QVERIFY(!chart.Zoomed());

    QTest::mousePress(chart.viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(200));
    QTest::mouseMove(chart.viewport(), pointOf(400));
    QTest::mouseRelease(chart.viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(400));
    QVERIFY2(std::abs(chart.ViewLow() - 200) < 3 && std::abs(chart.ViewHigh() - 400) < 3,
             qPrintable(QStringLiteral("%1..%2").arg(chart.ViewLow()).arg(chart.ViewHigh())));

    QSignalSpy clicked(&chart, &TelemetryChart::FrameClicked);
    QTest::mouseClick(chart.viewport(), Qt::LeftButton, {}, pointOf(321));
    QTRY_COMPARE(clicked.size(), 1);
    QCOMPARE(clicked.front().front().toInt(), 321);

    // A double-click resets the zoom and clicks no frame, not even with its first click.
    QTest::mousePress(chart.viewport(), Qt::LeftButton, {}, pointOf(300));
    QTest::mouseRelease(chart.viewport(), Qt::LeftButton, {}, pointOf(300));
    QTest::mouseDClick(chart.viewport(), Qt::LeftButton, {}, pointOf(300));
    QVERIFY(!chart.Zoomed());
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QCOMPARE(clicked.size(), 1);
  }

  // The frames in view go out as CSV; the chart as PNG and SVG.
  void savesChartAndFramesInView() {
    TelemetryChart chart;
    chart.resize(737, 257);
    Fill(chart, {1.5, -2, 3.25, 4, 5, 6, 7}, {"09:00:00", "09:00:20", "a,b", "\x80\"", "", "x", "y"});
    chart.SetChannel(7, QStringLiteral("Battery 3          "), QStringLiteral("V"));
    chart.SetView(2.5, 4.5);
    QCOMPARE(chart.ViewHigh() - chart.ViewLow(), 5.0);  // no view narrower than five frames
    chart.SetView(1.6, 6.6);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("channel.csv"));
    QVERIFY(chart.SaveCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("frame,time,satellite_time,7 Battery 3 (V)\r\n2,09:00:20,,-2\r\n3,\"a,b\",,3.25\r\n"
                            "4,\"\u20AC\"\"\",,4\r\n5,,,5\r\n6,x,,6\r\n"));
    QString error;
    QVERIFY(!chart.SaveCsv(dir.path(), &error));
    QVERIFY(!error.isEmpty());

    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QString png = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(chart.SavePng(png));
    QCOMPARE(QImage(png).width(), chart.grab().width());  // under a title band, see below
    const QString svg = dir.filePath(QStringLiteral("chart.svg"));
    QVERIFY(chart.SaveSvg(svg));
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    const QByteArray svgText = svgFile.readAll();
    QVERIFY(svgText.contains("<svg") && svgText.contains("</svg>"));
    QVERIFY(!chart.SaveSvg(dir.filePath(QStringLiteral("no/such/folder/chart.svg"))));
  }

  // The CSV of the frames in view gives each one's satellite time, empty where it is unknown.
  void csvCarriesSatelliteTime() {
    const MidnightRows rows;
    TelemetryChart chart;
    chart.SetRows(rows.all);
    chart.SetChannel(38, QStringLiteral("Battery 1 Temp"), QStringLiteral("\u00B0C"));
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("midnight.csv"));
    QVERIFY(chart.SaveCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 102);  // header, 100 rows, and nothing after the last line end
    QCOMPARE(lines[0], QStringLiteral("frame,time,satellite_time,38 Battery 1 Temp (\u00B0C)"));
    QCOMPARE(lines[1], QStringLiteral("1,,,21"));
    QCOMPARE(lines[2], QStringLiteral("2,22:31:00,2027-05-03T22:31:00Z,22"));
    QCOMPARE(lines[50], QStringLiteral("50,23:19:00,,21"));
    QCOMPARE(lines[91], QStringLiteral("91,00:00:00,2027-05-04T00:00:00Z,20"));
    QCOMPARE(lines[101], QString());
  }

  // The right-click menu saves through the chooser it is given.
  void contextMenuSavesChannel() {
    TelemetryChart chart;
    chart.resize(737, 257);
    Fill(chart, {1, 2, 3}, {"a", "b", "c"});
    chart.SetChannel(0, QStringLiteral("RX D DISC"), QStringLiteral("kHz"));
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("menu.csv"));
    QString suggested;
    chart.SetSaveChooser([&](QWidget*, const QString&, const QString&, const QString& name) {
      suggested = name;
      return csv;
    });
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QStringList entries;
    std::function<void()> pick = [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) {
        QTimer::singleShot(10, pick);  // the menu is not up yet
        return;
      }
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) entries << action->text();
      }
      for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QLatin1String("Save Channel"))) action->trigger();
      }
      menu->close();
    };
    QTimer::singleShot(0, pick);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 50), chart.viewport()->mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(chart.viewport(), &event);
    QCOMPARE(entries, (QStringList{"Save Chart as PNG\u2026", "Save Chart as SVG\u2026", "Save Channel as CSV\u2026",
                                   "Go to Frame\u2026", "Reset Zoom"}));
    QCOMPARE(suggested, QStringLiteral("channel-0.csv"));
    QTRY_VERIFY(QFile::exists(csv));
  }

  // Pictures carry their channel, unit and log: a title band above the chart as drawn, and the
  // SVG's title.
  void picturesAreTitled() {
    TelemetryChart chart;
    chart.resize(737, 257);
    Fill(chart, {1.5, -2, 3.25}, {"09:00:00", "09:00:20", "09:00:40"});
    chart.SetChannel(7, QStringLiteral("Battery 3          "), QStringLiteral("V"));
    chart.SetSourceName(QStringLiteral("pass.kss"));
    QCOMPARE(chart.Title(), QStringLiteral("Channel #7  Battery 3 (V)  \u2014  pass.kss"));
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(chart.SavePng(png));
    const QImage saved = QImage(png).convertToFormat(QImage::Format_RGB32);
    const QImage drawn = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int band = saved.height() - drawn.height();
    QVERIFY2(band > 8, qPrintable(QString::number(band)));
    QCOMPARE(saved.copy(0, band, drawn.width(), drawn.height()), drawn);
    // The band holds the title's dark text on white, at its left.
    int dark = 0;
    for (int y = 0; y < band; ++y) {
      for (int x = 0; x < saved.width() / 2; ++x) dark += qGray(saved.pixel(x, y)) < 96 ? 1 : 0;
    }
    QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
    QCOMPARE(saved.pixelColor(saved.width() - 2, 1), QColor(Qt::white));

    const QString svg = dir.filePath(QStringLiteral("chart.svg"));
    QVERIFY(chart.SaveSvg(svg));
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    const QString svgText = QString::fromUtf8(svgFile.readAll());
    QVERIFY(svgText.contains(QStringLiteral("<title>Channel #7  Battery 3 (V)  \u2014  pass.kss</title>")));
  }

  // Save Channel as CSV writes off the interface thread, with the command line's CSV rules:
  // control characters in a time text (a short time frame leaves them) written as ".".
  void csvIsWrittenInTheBackgroundWithPrintableTimes() {
    TelemetryChart chart;
    Fill(chart, {1, 2, 3}, {"09:00:00", std::string("0\x01:\x00\x1F", 5), "\x80,\x7F"});
    chart.SetChannel(1, QStringLiteral("RX D S-Meter       "), QString());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("background.csv"));
    QSignalSpy saved(&chart, &TelemetryChart::CsvSaved);
    chart.SaveCsvInBackground(csv);
    chart.SetRows(Rows({9, 9}));  // a new pass while it writes changes nothing written
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.front().at(0).toString(), csv);
    QCOMPARE(saved.front().at(1).toString(), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("frame,time,satellite_time,1 RX D S-Meter\r\n1,09:00:00,,1\r\n2,0.:..,,2\r\n"
                            "3,\"\u20AC,.\",,3\r\n"));

    saved.clear();
    chart.SaveCsvInBackground(dir.path());  // a folder: told, not thrown
    QVERIFY(saved.wait(10000));
    QVERIFY(!saved.front().at(1).toString().isEmpty());
  }

  void noRowsGiveEmptyChart() {
    TelemetryChart chart;
    Fill(chart, {3, 4}, {"x", "y"});
    chart.SetRows({});
    QCOMPARE(chart.RowCount(), 0);
    QCOMPARE(chart.Series()->count(), 0);
    QVERIFY(chart.TickLabels().isEmpty());
    QCOMPARE(chart.TipText(1), QString());
  }
};

QTEST_MAIN(TelemetryChartTest)
#include "telemetry_chart_test.moc"
