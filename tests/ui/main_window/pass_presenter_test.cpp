// The presenter without a window: what it tells a window to show during a file pass and
// during a live session fed from a KISS server on 127.0.0.1.

#include "ui/main_window/pass_presenter.h"
#include "tools/ax25_encoder.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "decode/telemetry.h"
#include "decode/value_text.h"
#include "report/telemetry_report.h"
#include "tests/support/test_frames.h"
#include "tests/ui/test_kiss_server.h"
#include "tests/ui/test_logs.h"
#include "ui/common/frame_text.h"

using korvan::ui::HeaderField;
using korvan::ui::PassPresenter;
using namespace korvan::uitest;

namespace {

// What a window would show, kept up to date from the presenter's signals alone.
struct FakeWindow {
  korvan::DecoderState state;
  korvan::TelemetryReport report{state.Channels};
  PassPresenter presenter{state, report};
  QStringList headers{QString(), QString(), QString(), QString()};
  QString counter;
  int maximum = 1, position = 1;
  bool enabled = false;
  QStringList values;
  QString bulletins;
  QList<QPointF> chart;  // (frame, value)
  int chartRedraws = 0;
  QStringList failures;
  int selected = -1;

  FakeWindow() {
    QObject::connect(&presenter, &PassPresenter::HeaderChanged,
                     [this](int field, const QString& text) { headers[field] = text; });
    QObject::connect(&presenter, &PassPresenter::CounterChanged, [this](const QString& text) { counter = text; });
    QObject::connect(&presenter, &PassPresenter::ScrollChanged, [this](int max, int at, bool on) {
      maximum = max;
      position = at;
      enabled = on;
    });
    QObject::connect(&presenter, &PassPresenter::ValuesChanged, [this](const QStringList& texts) { values = texts; });
    QObject::connect(&presenter, &PassPresenter::BulletinInserted,
                     [this](std::string_view bytes, const QColor&) { bulletins += korvan::ui::FrameText(bytes); });
    QObject::connect(&presenter, &PassPresenter::ChartRowsReplaced, [this] {
      chart.clear();
      AddPoints(presenter.TakeChartRows());
      ++chartRedraws;
    });
    QObject::connect(&presenter, &PassPresenter::ChartRowsAppended,
                     [this](const korvan::ui::ChartRows& rows) { AddPoints(rows); });
    QObject::connect(&presenter, &PassPresenter::Failure, [this](const QString& message) { failures << message; });
    QObject::connect(&presenter, &PassPresenter::ChannelSelected, [this](int k) { selected = k; });
  }
  void AddPoints(const korvan::ui::ChartRows& rows) {
    for (std::size_t n = 1; n <= rows.Size(); ++n)
      chart << QPointF(static_cast<double>(chart.size() + 1), rows.Value(n));
  }
  // The presenter outlives the members its signals write to: a session still running when a
  // test fails ends with nobody listening.
  ~FakeWindow() { presenter.disconnect(); }
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;
};

// The file pass over path, run to its end by the event loop.
bool Decode(FakeWindow& w, const QString& path) {
  w.presenter.DecodeLog(path);
  return QTest::qWaitFor([&w] { return !w.presenter.PassRunning(); }, 60000);
}

QStringList ExpectedValues(const Raw& raw) {
  QStringList texts;
  for (int k = 0; k < korvan::kChannelCount; ++k) {
    texts << QString::fromStdString(korvan::ValueText(korvan::ConvertRaw(k, raw[static_cast<std::size_t>(k)])));
  }
  return texts;
}

}  // namespace

class PassPresenterTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void filePassShowsFirstFrameAndDrawsChartOnce() {
    const SmallLog log = MakeSmallLog(5);
    const QString path = dir_.filePath(QStringLiteral("five.kss"));
    QVERIFY(WriteLog(path, log.bytes));
    FakeWindow w;
    QSignalSpy busy(&w.presenter, &PassPresenter::BusyChanged);

    QVERIFY(Decode(w, path));

    QVERIFY(w.failures.isEmpty());
    QCOMPARE(busy.count(), 2);
    QVERIFY(!w.presenter.Busy());
    // Frame 1 came before the log's first clock: no date, no time.
    QCOMPARE(w.headers, (QStringList{"", "", "KORVAN-1 clock Time is Tue Mar", "DL1XYZ-3"}));
    QCOMPARE(w.counter, QStringLiteral("#1 / 5"));
    QCOMPARE(w.maximum, 5);
    QCOMPARE(w.position, 1);
    QVERIFY(w.enabled);
    QCOMPARE(w.values, ExpectedValues(log.frames[0]));
    QCOMPARE(w.bulletins, QStringLiteral("First bulletin\nSecond bulletin\n"));
    QCOMPARE(w.selected, 0);
    QCOMPARE(w.chart.size(), 5);
    QCOMPARE(w.chartRedraws, 1);  // selecting channel 0 and the pass's own plot of it draw once

    w.presenter.SelectFrame(4);
    QCOMPARE(w.counter, QStringLiteral("#4 / 5"));
    QCOMPARE(w.headers[korvan::ui::kTimeField], QStringLiteral("12:00:35"));
    QCOMPARE(w.headers[korvan::ui::kDateField], QStringLiteral("Tue Mar 21, 2006"));
    QCOMPARE(w.values, ExpectedValues(log.frames[3]));
    w.presenter.SelectFrame(1);
    QCOMPARE(w.headers[korvan::ui::kDateField], QString());
    w.presenter.SelectFrame(4);
    w.presenter.SelectFrame(6);  // never stored
    QVERIFY(w.values.isEmpty());
  }

  // The chart a file pass ends with holds every stored record's channel-0 value, time text and
  // satellite time, however the pass went.
  void chartAtTheEndHoldsTheStoredRecords_data() {
    QTest::addColumn<QList<int>>("passes");      // telemetry frames of each log, opened in turn
    QTest::addColumn<int>("plottedDuringPass");  // channel plotted when the pass first shows progress
    QTest::newRow("one pass") << QList<int>{5} << -1;
    QTest::newRow("a shorter log after a longer one") << QList<int>{7, 3} << -1;
    QTest::newRow("channel 0 plotted during the pass") << QList<int>{6} << 0;
    QTest::newRow("another channel plotted during the pass") << QList<int>{6} << 5;
  }
  void chartAtTheEndHoldsTheStoredRecords() {
    QFETCH(QList<int>, passes);
    QFETCH(int, plottedDuringPass);
    FakeWindow w;
    korvan::ui::ChartRows last;
    QObject::disconnect(&w.presenter, &PassPresenter::ChartRowsReplaced, nullptr, nullptr);
    QObject::connect(&w.presenter, &PassPresenter::ChartRowsReplaced, [&] { last = w.presenter.TakeChartRows(); });
    bool plotted = false;
    QObject::connect(&w.presenter, &PassPresenter::HeaderChanged, [&] {
      if (plottedDuringPass < 0 || plotted || !w.presenter.PassRunning()) return;
      plotted = true;
      w.presenter.PlotChannel(plottedDuringPass);
    });
    for (int i = 0; i < passes.size(); ++i) {
      const QString path = dir_.filePath(QStringLiteral("pass-%1.kss").arg(i));
      QVERIFY(WriteLog(path, MakeSmallLog(passes[i]).bytes));
      QVERIFY(Decode(w, path));
    }
    QCOMPARE(plotted, plottedDuringPass >= 0);
    const int count = w.state.Frames.FrameCount();
    QCOMPARE(count, passes.back());
    QCOMPARE(last.Size(), static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) {
      const korvan::TelemetryFrame& record = w.state.Frames(n);
      const auto row = static_cast<std::size_t>(n);
      QCOMPARE(last.Value(row), static_cast<double>(record.values[0]));
      QCOMPARE(last.Label(row), std::string_view(record.time));
      QCOMPARE(last.SatelliteTime(row), record.satelliteTime);
    }
    QVERIFY(last.SatelliteTime(static_cast<std::size_t>(count)).has_value());
  }

  // A long pass puts its header texts and bulletins on screen a few times a second, not at
  // every turn of the event loop: showing them costs more than the decoding between two turns.
  // Events (a user's input) still run far more often, and the end shows everything.
  void longPassShowsProgressAFewTimesASecond() {
    namespace enc = korvan::encoder;
    constexpr int kFrames = 20000;
    std::string bytes;
    QString expected;
    for (int n = 1; n <= kFrames; ++n) {
      if (n % 10 == 1) {
        const int second = n / 10;
        const std::string clock = QStringLiteral("12:%1:%2")
                                      .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(second % 60, 2, 10, QLatin1Char('0'))
                                      .toStdString();
        bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Tue Mar 21", clock, "2006"));
      }
      if (n % 50 == 0) {
        const std::string text = "Bulletin " + std::to_string(n);
        bytes += enc::BulletinFrame("LSTAT", text);
        expected += QString::fromStdString(text) + QLatin1Char('\n');
      }
      bytes += enc::TelemetryFrame(RawOf(n));
    }
    const QString path = dir_.filePath(QStringLiteral("long.kss"));
    QVERIFY(WriteLog(path, bytes));
    FakeWindow w;  // the report is on: every record is appended to it, which makes a slow pass
    QSignalSpy shown(&w.presenter, &PassPresenter::BulletinsDue);
    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
    turn.start(0);
    QElapsedTimer clock;
    clock.start();

    QVERIFY(Decode(w, path));

    const qint64 elapsed = clock.elapsed();
    turn.stop();
    QVERIFY(w.failures.isEmpty());
    QCOMPARE(w.state.Frames.FrameCount(), kFrames);
    QCOMPARE(w.bulletins, expected);
    QCOMPARE(w.headers[korvan::ui::kDateField], QStringLiteral("Tue Mar 21, 2006"));
    // At most one showing per 100 ms: the first at once, the last when the pass ends.
    const QString seen = QStringLiteral("%1 showings and %2 turns of the event loop in %3 ms")
                             .arg(shown.count())
                             .arg(turns)
                             .arg(elapsed);
    QVERIFY2(shown.count() <= elapsed / 100 + 2, qPrintable(seen));
    QVERIFY2(turns >= 1, qPrintable(seen));
    // Long enough a pass lets events through between showings.
    if (elapsed >= 300) QVERIFY2(turns > shown.count(), qPrintable(seen));
  }

  // A live session without a window: the view follows the store as frames arrive, the
  // chart only gains points, and Stop finishes the pass as a file pass would.
  void liveSessionFollowsNewestFrame() {
    namespace enc = korvan::encoder;
    TestKissServer server({32, 1, 5});
    QVERIFY(server.Listen());
    FakeWindow w;
    const QString recording = dir_.filePath(QStringLiteral("live.kss"));
    QVERIFY(w.presenter.StartLive({QStringLiteral("127.0.0.1"), server.Port(), recording}));
    QVERIFY(w.presenter.LiveRunning());
    QCOMPARE(w.counter, QStringLiteral("#0 / 0"));
    QVERIFY(!w.enabled);
    QCOMPARE(w.selected, 0);

    // Each frame after its receiver's timestamp: the recording then holds just what was sent.
    std::int64_t received = 1'142'942'405'000;
    const auto stamp = [&received] { return korvan::encoder::TimestampFrame(received += 100); };
    std::string bytes = stamp() + enc::BulletinFrame("LSTAT", "Live bulletin");
    bytes += stamp() + enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Tue Mar 21", "12:00:05", "2006"));
    for (int n = 1; n <= 3; ++n) bytes += stamp() + enc::TelemetryFrame(RawOf(n));
    server.Send(bytes);
    LIVE_TRY_COMPARE(w.counter, QStringLiteral("#3 / 3"));
    QCOMPARE(w.position, 3);
    QVERIFY(w.enabled);
    QCOMPARE(w.values, ExpectedValues(RawOf(3)));
    QCOMPARE(w.headers[korvan::ui::kDateField], QStringLiteral("Tue Mar 21, 2006"));
    QCOMPARE(w.bulletins, QStringLiteral("Live bulletin\n"));

    // Away from the last frame the view stays where the user put it.
    w.presenter.SelectFrame(2);
    server.Send(stamp() + enc::TelemetryFrame(RawOf(4)) + stamp() + enc::TelemetryFrame(RawOf(5)));
    LIVE_TRY_COMPARE(w.counter, QStringLiteral("#2 / 5"));
    QCOMPARE(w.values, ExpectedValues(RawOf(2)));
    LIVE_TRY_COMPARE(w.chart.size(), 5);
    QCOMPARE(w.chartRedraws, 1);  // the empty chart at the start; every frame since was appended
    for (int n = 1; n <= 5; ++n) {
      QCOMPARE(w.chart[n - 1], QPointF(n, static_cast<double>(korvan::ConvertRaw(0, RawOf(n)[0]))));
    }

    w.presenter.StopLive();
    QVERIFY(!w.presenter.LiveRunning());
    QCOMPARE(w.presenter.Connection().CurrentState(), korvan::ui::KissTcpConnection::State::Idle);
    QCOMPARE(w.counter, QStringLiteral("#2 / 5"));
    QCOMPARE(w.maximum, 5);
    QVERIFY(w.failures.isEmpty());
    QFile recorded(recording);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.size(), server.BytesSent());
  }

  // An archive server that does not answer at the start delays the archive, not the session:
  // it records and decodes, and the frames wait for the server.
  void liveSessionStartsWhileTheArchiveServerIsAway() {
    TestKissServer server({64, 1, 9});
    QVERIFY(server.Listen());
    quint16 away = 0;
    {
      QTcpServer probe;  // a port nobody listens on once it is closed
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      away = probe.serverPort();
    }
    FakeWindow w;
    QStringList news;
    QObject::connect(&w.presenter, &PassPresenter::ArchiveNews, [&news](const QString& text) { news << text; });
    w.presenter.SetLiveArchive(QStringLiteral("postgresql://korvan@127.0.0.1:%1/archive").arg(away));
    const QString recording = dir_.filePath(QStringLiteral("away.kiss"));
    QVERIFY(w.presenter.StartLive({QStringLiteral("127.0.0.1"), server.Port(), recording}));
    QVERIFY2(w.failures.isEmpty(), qPrintable(w.failures.join(QLatin1Char('\n'))));
    QCOMPARE(w.presenter.LiveArchiveLocation(), QStringLiteral("postgresql://korvan@127.0.0.1:%1/archive").arg(away));
    std::string sent;
    for (int n = 1; n <= 3; ++n) sent += korvan::encoder::TelemetryFrame(RawOf(n));
    server.Send(sent);
    LIVE_TRY_COMPARE(w.counter, QStringLiteral("#3 / 3"));
    LIVE_TRY_VERIFY(news.join(QLatin1Char('\n')).contains(QStringLiteral("frames wait")));
  }

  // With the stream served, a client of the window gets every byte as the TNC sent it.
  void liveSessionServesTheStreamToClients() {
    TestKissServer server({64, 1, 9});
    QVERIFY(server.Listen());
    quint16 servePort = 0;
    {
      QTcpServer probe;  // a port that is free now
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      servePort = probe.serverPort();
    }
    FakeWindow w;
    QStringList news;
    QObject::connect(&w.presenter, &PassPresenter::ServeNews, [&news](const QString& text) { news << text; });
    korvan::ui::ConnectRequest request{QStringLiteral("127.0.0.1"), server.Port(),
                                       dir_.filePath(QStringLiteral("served.kiss"))};
    request.servePort = servePort;
    QVERIFY(w.presenter.StartLive(request));
    QCOMPARE(news.value(0), QStringLiteral("Serving KISS on 127.0.0.1:%1").arg(servePort));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, servePort);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(news.join(QLatin1Char('\n')).contains(QStringLiteral("connected (1 client)")));
    std::string sent;
    for (int n = 1; n <= 20; ++n) sent += korvan::encoder::TelemetryFrame(RawOf(n));
    server.Send(sent);
    QByteArray got;
    QTRY_VERIFY((got += client.readAll()).size() >= static_cast<qsizetype>(sent.size()));
    QCOMPARE(got, QByteArray::fromStdString(sent));
    w.presenter.StopLive();
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
  }
};

QTEST_MAIN(PassPresenterTest)
#include "pass_presenter_test.moc"
