// The window fed from a KISS server on 127.0.0.1: File > Connect…, reception across a
// lost connection, Disconnect, and what the window shows and writes meanwhile.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "decode/held_output.h"
#include "decode/kiss.h"
#include "decode/reception_time.h"
#include "decode/telemetry.h"
#include "decode/value_text.h"
#include "report/telemetry_report.h"
#include "tests/support/test_frames.h"
#include "tests/ui/test_kiss_server.h"
#include "tests/ui/test_logs.h"
#include "tests/ui/window_harness.h"
#include "tools/ax25_encoder.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/main_window/form1.h"

using korvan::ui::ConnectRequest;
using korvan::ui::KissTcpConnection;
using namespace korvan::uitest;

namespace {

constexpr int kRetryMs = 40;
const QString kTitle = QStringLiteral("KORVAN Telemetry Decoder");

QString TitleFor(quint16 port, const QString& state) {
  return QStringLiteral("%1 \u2014 127.0.0.1:%2 %3").arg(kTitle).arg(port).arg(state);
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 SizeOf(const QString& path) { return QFileInfo(path).size(); }

// The window with File > Connect… answered by connectAnswer and a short reconnect interval.
struct Harness : WindowHarness {
  std::optional<ConnectRequest> connectAnswer;
  int connectAsked = 0;

  Harness() {
    window.SetConnectChooser([this](QWidget*) {
      ++connectAsked;
      return connectAnswer;
    });
    window.Presenter().SetReconnectInterval(kRetryMs);
  }

  // File > Connect… with the dialog answering port and recording.
  void Connect(quint16 port, const QString& recording) {
    connectAnswer = ConnectRequest{QStringLiteral("127.0.0.1"), port, recording};
    Action("MenuFileConnect")->trigger();
  }
  void Disconnect() { Action("MenuFileDisconnect")->trigger(); }
  int Frames() const { return state.Frames.FrameCount(); }
};

// Telemetry with time frames every fifth frame, bulletins, other stations' frames and
// noise between frames; channel 3 carries FEND or FESC now and then, escaped on the wire.
// The clock passes midnight at about frame 22 of 40.
struct LiveLog {
  std::string bytes;
  int telemetryFrames = 0;
};

LiveLog MakeLiveLog(int telemetryFrames) {
  namespace enc = korvan::encoder;
  LiveLog log;
  log.bytes = "line noise before the first frame";
  // Every frame after its receiver's timestamp, as a satellite decoder suite sends them: the
  // recording then holds exactly the bytes sent.
  std::int64_t received = 1'142'942'400'000;
  const auto stamp = [&received] { return korvan::encoder::TimestampFrame(received += 250); };
  for (int n = 1; n <= telemetryFrames; ++n) {
    if (n % 5 == 2) {
      const int second = (86400 - 100 + 5 * n) % 86400;
      const QString time = QStringLiteral("%1:%2:%3")
                               .arg(second / 3600, 2, 10, QLatin1Char('0'))
                               .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(second % 60, 2, 10, QLatin1Char('0'));
      log.bytes +=
          stamp() + enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", second > 43200 ? "Tue Mar 21" : "Wed Mar 22",
                                                  time.toStdString(), "2006"));
    }
    if (n % 9 == 0)
      log.bytes += stamp() + enc::BulletinFrame(n % 2 == 0 ? "LSTAT" : "AMSAT", "Bulletin " + std::to_string(n));
    if (n % 7 == 0) log.bytes += stamp() + enc::StationFrame("CQ", "DL1XYZ", n % 16, "not ours") + "\x01\x02";
    Raw raw = RawOf(n);
    if (n % 4 == 0) raw[3] = n % 8 == 0 ? korvan::kiss::FEND : korvan::kiss::FESC;
    log.bytes += stamp() + enc::TelemetryFrame(raw);
  }
  log.telemetryFrames = telemetryFrames;
  return log;
}

// Where the first connection is cut, inside the frame that starts at or after `from`.
enum class Cut { MidFrame, JustAfterEscape, BetweenFrames };

std::size_t CutPoint(const std::string& bytes, std::size_t from, Cut cut) {
  const std::size_t frameStart = bytes.find(static_cast<char>(korvan::kiss::FEND), from);
  switch (cut) {
    case Cut::MidFrame:
      return frameStart + 40;
    case Cut::JustAfterEscape:
      return bytes.find(static_cast<char>(korvan::kiss::FESC), frameStart + 2) + 1;
    case Cut::BetweenFrames:
      return bytes.find(static_cast<char>(korvan::kiss::FEND), frameStart + 1) + 1;
  }
  return frameStart;
}

// A telemetry frame whose channel 0 is raw, for the tests that add frames one by one; after
// its timestamp frame, so that the recording holds just the bytes sent.
std::string TelemetryWithChannel0(int n) {
  Raw raw = RawOf(n);
  raw[0] = static_cast<std::uint8_t>(10 + n);
  return korvan::encoder::TimestampFrame(1'142'942'400'000 + 1000 * n) + korvan::encoder::TelemetryFrame(raw);
}

}  // namespace

Q_DECLARE_METATYPE(Cut)

class Form1LiveTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  int serial_ = 0;

  // A fresh folder per test, so every recording is new and its report lies beside it.
  QString NewFolder() {
    const QString folder = dir_.filePath(QStringLiteral("t%1").arg(++serial_));
    if (!QDir().mkpath(folder)) qFatal("cannot make %s", qPrintable(folder));
    return folder;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void liveSessionEqualsFilePassOverRecording_data() {
    QTest::addColumn<int>("maxChunk");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Cut>("cut");
    QTest::newRow("tiny chunks, cut mid-frame") << 5 << 7u << Cut::MidFrame;
    QTest::newRow("mixed chunks, cut after an escape byte") << 300 << 8u << Cut::JustAfterEscape;
    QTest::newRow("large chunks, cut between frames") << 2000 << 9u << Cut::BetweenFrames;
  }
  void liveSessionEqualsFilePassOverRecording() {
    QFETCH(int, maxChunk);
    QFETCH(quint32, seed);
    QFETCH(Cut, cut);
    const LiveLog log = MakeLiveLog(40);
    const std::size_t cutAt = CutPoint(log.bytes, log.bytes.size() * 3 / 5, cut);
    QVERIFY(cutAt > 0 && cutAt < log.bytes.size());

    TestKissServer server({maxChunk, 2, seed});
    QVERIFY(server.Listen());
    server.Send(log.bytes.substr(0, cutAt));
    server.Close();
    server.Send(log.bytes.substr(cutAt));

    const QString recording = NewFolder() + QStringLiteral("/live.kss");
    Harness live;
    QSignalSpy titles(&live.window, &QWidget::windowTitleChanged);
    live.Connect(server.Port(), recording);
    QVERIFY(live.window.Presenter().LiveRunning());
    QVERIFY(!live.Action("MenuFileOpen")->isEnabled());
    QVERIFY(!live.Action("MenuFileConnect")->isEnabled());
    QVERIFY(live.Action("MenuFileDisconnect")->isEnabled());

    LIVE_TRY_COMPARE(SizeOf(recording), static_cast<qint64>(log.bytes.size()));
    LIVE_TRY_COMPARE(live.window.windowTitle(), TitleFor(server.Port(), QStringLiteral("connected")));
    QCOMPARE(server.Connections(), 2);
    // The status bar tells when the newest frame was received.
    LIVE_TRY_COMPARE(live.Frames(), log.telemetryFrames);
    const QString lastFrame = QStringLiteral("Last frame %1, ")
                                  .arg(QString::fromStdString(
                                      korvan::ReceptionTimeText(live.state.Frames(log.telemetryFrames).receptionTime)));
    LIVE_TRY_VERIFY(live.Find<QLabel>(QStringLiteral("ReceptionStatus"))->text().startsWith(lastFrame));
    QVERIFY(!live.window.statusBar()->isHidden());
    live.Disconnect();
    QVERIFY(live.window.statusBar()->isHidden());

    QCOMPARE(ReadAll(recording), QByteArray::fromStdString(log.bytes));
    QVERIFY(!live.window.Presenter().LiveRunning());
    QCOMPARE(live.window.Presenter().Connection().CurrentState(), KissTcpConnection::State::Idle);
    QVERIFY(live.Action("MenuFileOpen")->isEnabled());
    QVERIFY(live.Action("MenuFileConnect")->isEnabled());
    QVERIFY(!live.Action("MenuFileDisconnect")->isEnabled());
    QVERIFY(live.errors.isEmpty());

    QStringList seen;
    for (const QList<QVariant>& change : titles) seen << change.front().toString();
    const QString peerClosed = TitleFor(server.Port(), QStringLiteral("reconnecting\u2026 (closed by the peer)"));
    QCOMPARE(seen, (QStringList{TitleFor(server.Port(), QStringLiteral("connecting\u2026")),
                                TitleFor(server.Port(), QStringLiteral("connected")), peerClosed,
                                TitleFor(server.Port(), QStringLiteral("connected")), kTitle}));

    // The report now; a file pass over a copy of the recording writes its own beside the copy.
    const QByteArray liveReport = ReadAll(QDir(QFileInfo(recording).path()).filePath(QStringLiteral("live.tlm")));
    const QString copy = NewFolder() + QStringLiteral("/live.kss");
    QVERIFY(QFile::copy(recording, copy));
    Harness file;
    file.OpenAndWait(copy);
    QVERIFY(file.errors.isEmpty());

    QCOMPARE(live.Frames(), log.telemetryFrames);
    QCOMPARE(file.Frames(), live.Frames());
    for (int n = 1; n <= live.Frames(); ++n) {
      QCOMPARE(live.state.Frames(n).values, file.state.Frames(n).values);
      QCOMPARE(live.state.Frames(n).time, file.state.Frames(n).time);
    }
    QCOMPARE(live.Bulletins()->Text(), file.Bulletins()->Text());
    QVERIFY(live.Bulletins()->Text().contains(QStringLiteral("Bulletin 36\n")));
    // On the frame the session ended on (its newest), the file window shows the same header.
    file.Scroll()->setValue(live.Scroll()->value());
    for (int i = 0; i < 4; ++i) QCOMPARE(live.Header(i)->text(), file.Header(i)->text());
    QVERIFY(!liveReport.isEmpty());
    QCOMPARE(liveReport, ReadAll(QDir(QFileInfo(copy).path()).filePath(QStringLiteral("live.tlm"))));
    // The chart grew during the session and ends as the file pass's does.
    QCOMPARE(live.Chart()->Series()->points(), file.Chart()->Series()->points());
    QCOMPARE(live.Chart()->TickLabels(), file.Chart()->TickLabels());
    QVERIFY(live.Chart()->TickLabels().join(QLatin1Char(' ')).contains(QStringLiteral("2006-03-22")));
    for (int n = 1; n <= live.Frames(); ++n) QCOMPARE(live.Chart()->TipText(n), file.Chart()->TipText(n));
  }

  // A TNC's stream is raw KISS: bytes 10 and 13 are readings, live and from the .kiss
  // recording; the same bytes named .kss get that log format's line-feed rule.
  void everyReadingSurvivesLiveAndFromTheKissRecording() {
    auto log = korvan::testing::MakeAwkwardLog();
    const std::string plain = korvan::encoder::TelemetryFrame(log.plain);
    log.bytes = korvan::encoder::TimestampFrame(1'142'942'400'000) + plain +
                korvan::encoder::TimestampFrame(1'142'942'401'000) + log.bytes.substr(plain.size());
    TestKissServer server({7, 1, 11});  // small pieces: CR and LF arrive apart
    QVERIFY(server.Listen());
    server.Send(log.bytes);

    const QString recording = NewFolder() + QStringLiteral("/awkward.kiss");
    Harness live;
    live.Connect(server.Port(), recording);
    QCOMPARE(live.Find<QLineEdit>(QStringLiteral("Text4"))->toolTip(), QStringLiteral("Read as raw KISS"));
    LIVE_TRY_COMPARE(SizeOf(recording), static_cast<qint64>(log.bytes.size()));
    LIVE_TRY_COMPARE(live.Frames(), 2);
    live.Disconnect();
    QVERIFY(live.errors.isEmpty());
    QCOMPARE(live.state.Frames(2).raw, log.awkward);

    const QString copy = NewFolder() + QStringLiteral("/awkward.kss");
    QVERIFY(QFile::copy(recording, copy));
    const struct {
      QString path;
      korvan::testing::Readings readings;
      QString tip;
    } passes[] = {{recording, log.awkward, QStringLiteral("Read as raw KISS")},
                  {copy, log.awkwardAsKssLog, QStringLiteral("Read as .kss log")}};
    for (const auto& pass : passes) {
      Harness file;
      file.OpenAndWait(pass.path);
      QVERIFY(file.errors.isEmpty());
      QCOMPARE(file.Frames(), 2);
      QCOMPARE(file.state.Frames(2).raw, pass.readings);
      QCOMPARE(file.Find<QLineEdit>(QStringLiteral("Text4"))->toolTip(), pass.tip);
    }
  }

  void scrollFollowsNewestOnlyFromLastFrame() {
    TestKissServer server;
    QVERIFY(server.Listen());
    Harness h;
    h.Connect(server.Port(), NewFolder() + QStringLiteral("/scroll.kss"));
    QVERIFY(!h.Scroll()->isEnabled());
    QCOMPARE(h.Counter()->text(), QStringLiteral("#0 / 0"));

    auto sendFrames = [&](int first, int last) {
      std::string bytes;
      for (int n = first; n <= last; ++n) bytes += TelemetryWithChannel0(n);
      server.Send(bytes);
    };
    sendFrames(1, 3);
    LIVE_TRY_COMPARE(h.Counter()->text(), QStringLiteral("#3 / 3"));
    QVERIFY(h.Scroll()->isEnabled());
    QCOMPARE(h.Scroll()->value(), 3);
    QCOMPARE(h.Value(0)->text(), QString::fromStdString(korvan::ValueText(korvan::ConvertRaw(0, 13))));

    // Moved back by the user: it stays on frame 2 while the range grows.
    h.Scroll()->setValue(2);
    sendFrames(4, 6);
    LIVE_TRY_COMPARE(h.Counter()->text(), QStringLiteral("#2 / 6"));
    QCOMPARE(h.Scroll()->maximum(), 6);
    QCOMPARE(h.Scroll()->value(), 2);
    QCOMPARE(h.Value(0)->text(), QString::fromStdString(korvan::ValueText(korvan::ConvertRaw(0, 12))));

    // Back on the last frame: it follows again.
    h.Scroll()->setValue(6);
    sendFrames(7, 8);
    LIVE_TRY_COMPARE(h.Counter()->text(), QStringLiteral("#8 / 8"));
    QCOMPARE(h.Scroll()->value(), 8);
    QCOMPARE(h.Value(0)->text(), QString::fromStdString(korvan::ValueText(korvan::ConvertRaw(0, 18))));
    h.Disconnect();
    QCOMPARE(h.Counter()->text(), QStringLiteral("#8 / 8"));
  }

  void chartGainsPointsWithoutRedraw() {
    TestKissServer server;
    QVERIFY(server.Listen());
    Harness h;
    h.Connect(server.Port(), NewFolder() + QStringLiteral("/chart.kss"));
    QLineSeries* series = h.Chart()->Series();
    QCOMPARE(series->count(), 0);
    QSignalSpy added(series, &QXYSeries::pointAdded);
    QSignalSpy replaced(series, &QXYSeries::pointsReplaced);

    for (int n = 1; n <= 3; ++n) {
      server.Send(TelemetryWithChannel0(n));
      LIVE_TRY_COMPARE(series->count(), n);
      QCOMPARE(series->at(n - 1), QPointF(n, static_cast<double>(korvan::ConvertRaw(0, 10 + n))));
    }
    QCOMPARE(added.count(), 3);
    QCOMPARE(replaced.count(), 0);
    QCOMPARE(h.Chart()->TickLabels().size(), 3);

    // A batch that arrives at once goes in as a batch, still after the points already there.
    std::string batch;
    for (int n = 4; n <= 30; ++n) batch += TelemetryWithChannel0(n);
    server.Send(batch);
    LIVE_TRY_COMPARE(series->count(), 30);
    for (int n = 1; n <= 30; ++n) QCOMPARE(series->at(n - 1).x(), static_cast<double>(n));
    QCOMPARE(series->at(29).y(), static_cast<double>(korvan::ConvertRaw(0, 40)));
    QCOMPARE(h.Chart()->TickLabels(),
             (QStringList{"<br>#1", "<br>#5", "<br>#10", "<br>#15", "<br>#20", "<br>#25", "<br>#30"}));
    h.Disconnect();
  }

  void refusedConnectionKeepsRetrying() {
    quint16 port = 0;
    {
      TestKissServer probe;  // a port that was free a moment ago, with nobody listening now
      QVERIFY(probe.Listen());
      port = probe.Port();
    }
    const QString recording = NewFolder() + QStringLiteral("/refused.kss");
    Harness h;
    h.Connect(port, recording);
    LIVE_TRY_VERIFY(h.window.windowTitle().startsWith(TitleFor(port, QStringLiteral("reconnecting\u2026"))));
    QVERIFY(h.Action("MenuFileDisconnect")->isEnabled());
    QVERIFY(QFile::exists(recording));
    QCOMPARE(SizeOf(recording), 0);

    h.Disconnect();
    QCOMPARE(h.window.windowTitle(), kTitle);
    QCOMPARE(h.window.Presenter().Connection().CurrentState(), KissTcpConnection::State::Idle);
    QVERIFY(!h.Action("MenuFileDisconnect")->isEnabled());
    QVERIFY(h.Action("MenuFileConnect")->isEnabled());
    QCOMPARE(h.Counter()->text(), QStringLiteral("#0 / 0"));
    QVERIFY(h.errors.isEmpty());
    // Only the report's header: no frame came.
    QCOMPARE(ReadAll(QDir(QFileInfo(recording).path()).filePath(QStringLiteral("refused.tlm"))),
             QByteArray::fromStdString(korvan::ReportHeader()));
  }

  void silentPeerStaysConnectedAndDisconnectsCleanly() {
    TestKissServer server;  // accepts, never sends
    QVERIFY(server.Listen());
    const QString recording = NewFolder() + QStringLiteral("/silent.kss");
    Harness h;
    h.Connect(server.Port(), recording);
    LIVE_TRY_COMPARE(h.window.windowTitle(), TitleFor(server.Port(), QStringLiteral("connected")));
    LIVE_TRY_VERIFY(server.Connected());
    // A silent peer is no reason to reconnect: nothing may leave the connected state.
    QVERIFY(!FaultShowsWithin(
        [&] {
          return h.window.Presenter().Connection().CurrentState() != KissTcpConnection::State::Connected ||
                 server.Connections() > 1;
        },
        3 * kRetryMs));
    QCOMPARE(h.window.Presenter().Connection().CurrentState(), KissTcpConnection::State::Connected);
    QCOMPARE(server.Connections(), 1);

    h.Disconnect();
    QCOMPARE(h.window.windowTitle(), kTitle);
    LIVE_TRY_VERIFY(!server.Connected());
    QCOMPARE(SizeOf(recording), 0);
    QCOMPARE(h.Frames(), 0);
    QVERIFY(!h.Scroll()->isEnabled());
    QVERIFY(h.errors.isEmpty());
  }

  void unopenableRecordingStartsNoSession_data() {
    QTest::addColumn<QString>("recording");
    QTest::newRow("folder missing") << "no/such/folder/x.kss";
    QTest::newRow("a folder") << "folder.kss";
  }
  void unopenableRecordingStartsNoSession() {
    QFETCH(QString, recording);
    TestKissServer server;
    QVERIFY(server.Listen());
    const QString folder = NewFolder();
    QVERIFY(QDir(folder).mkpath(QStringLiteral("folder.kss")));
    Harness h;
    h.Connect(server.Port(), QDir(folder).filePath(recording));
    QCOMPARE(h.errors.size(), 1);
    QVERIFY2(h.errors.front().contains(QStringLiteral("Cannot open the recording")), qPrintable(h.errors.front()));
    QVERIFY(!h.window.Presenter().LiveRunning());
    QCOMPARE(h.window.Presenter().Connection().CurrentState(), KissTcpConnection::State::Idle);
    QCOMPARE(h.window.windowTitle(), kTitle);
    QVERIFY(h.Action("MenuFileConnect")->isEnabled());
    QVERIFY(h.Action("MenuFileOpen")->isEnabled());
    QVERIFY(!h.Action("MenuFileDisconnect")->isEnabled());
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());  // no report either
  }

  void recordingWriteFailureIsToldOnceAndDecodingGoesOn() {
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable()) QSKIP("needs a writable /dev/full");
    TestKissServer server({16, 1, 3});  // many small chunks, each failing to be written
    QVERIFY(server.Listen());
    Harness h;
    h.report.SetReportSwitch(false);  // no report beside /dev/full
    h.Connect(server.Port(), QStringLiteral("/dev/full"));
    std::string bytes;
    for (int n = 1; n <= 6; ++n) bytes += TelemetryWithChannel0(n);
    server.Send(bytes);
    LIVE_TRY_COMPARE(h.Frames(), 6);
    LIVE_TRY_COMPARE(h.Counter()->text(), QStringLiteral("#6 / 6"));
    QCOMPARE(h.errors.size(), 1);
    QVERIFY2(h.errors.front().contains(QStringLiteral("Cannot write the recording")), qPrintable(h.errors.front()));
    QVERIFY(h.window.Presenter().LiveRunning());
    h.Disconnect();
    // Bytes still held back when the session ends are said to be missing, not dropped quietly.
    QCOMPARE(h.errors.size(), 2);
    QVERIFY2(h.errors.back().contains(QStringLiteral("lacks the last %1 bytes").arg(bytes.size())),
             qPrintable(h.errors.back()));
  }

  // Past what may be held back the recording is given up: that is told as well, not hidden
  // behind the first trouble, and reception and decoding go on.
  void recordingGivenUpIsToldAsWell() {
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable()) QSKIP("needs a writable /dev/full");
    TestKissServer server({1 << 20, 0, 1});
    QVERIFY(server.Listen());
    Harness h;
    h.report.SetReportSwitch(false);  // no report beside /dev/full
    h.Connect(server.Port(), QStringLiteral("/dev/full"));
    server.Send(TelemetryWithChannel0(1));
    LIVE_TRY_COMPARE(h.Frames(), 1);
    QCOMPARE(h.errors.size(), 1);
    QVERIFY2(h.errors.front().contains(QStringLiteral("held back")), qPrintable(h.errors.front()));
    server.Send(std::string(korvan::kHoldBackLimit, 'x') + TelemetryWithChannel0(2));
    LIVE_TRY_COMPARE(h.Frames(), 2);
    QCOMPARE(h.errors.size(), 2);
    QVERIFY2(h.errors.back().contains(QStringLiteral("ends at byte 0")) &&
                 h.errors.back().contains(QStringLiteral("nothing more is recorded")),
             qPrintable(h.errors.back()));
    QVERIFY(h.window.Presenter().LiveRunning());
    h.Disconnect();
    QCOMPARE(h.errors.size(), 2);  // nothing is left held back to be told of at the end
  }

  // However the window goes, the session ends as a file pass over the recording would:
  // the frame in progress handed on, the report complete, the connection closed.
  void windowGoingEndsSessionCleanly_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
  }
  void windowGoingEndsSessionCleanly() {
    QFETCH(bool, destroyed);
    TestKissServer server;
    QVERIFY(server.Listen());
    const QString recording = NewFolder() + QStringLiteral("/going.kss");
    std::string bytes;
    for (int n = 1; n <= 5; ++n) bytes += TelemetryWithChannel0(n);
    const std::string half = TelemetryWithChannel0(6).substr(0, 50);  // a frame in progress
    server.Send(bytes + half);
    int liveFrames = -1;
    {
      Harness h;
      h.window.show();
      h.Connect(server.Port(), recording);
      LIVE_TRY_COMPARE(SizeOf(recording), static_cast<qint64>(bytes.size() + half.size()));
      if (!destroyed) {
        h.window.close();
        QVERIFY(!h.window.Presenter().LiveRunning());
        QCOMPARE(h.window.windowTitle(), kTitle);
        QVERIFY(h.errors.isEmpty());
        liveFrames = h.Frames();
      }
    }
    LIVE_TRY_VERIFY(!server.Connected());

    Harness file;
    const QString copy = NewFolder() + QStringLiteral("/going.kss");
    QVERIFY(QFile::copy(recording, copy));
    file.OpenAndWait(copy);
    QVERIFY(file.Frames() >= 5);
    if (!destroyed) QCOMPARE(liveFrames, file.Frames());
    const QByteArray liveReport = ReadAll(QDir(QFileInfo(recording).path()).filePath(QStringLiteral("going.tlm")));
    QVERIFY(!liveReport.isEmpty());
    QCOMPARE(liveReport, ReadAll(QDir(QFileInfo(copy).path()).filePath(QStringLiteral("going.tlm"))));
  }

  void connectIsNotOfferedDuringFilePass() {
    const QString log = NewFolder() + QStringLiteral("/pass.kss");
    QVERIFY(WriteLog(log, MakeSmallLog(3).bytes));
    Harness h;
    bool ran = false, connectEnabled = true, disconnectEnabled = true;
    QTimer::singleShot(0, &h.window, [&] {
      ran = true;
      connectEnabled = h.Action("MenuFileConnect")->isEnabled();
      disconnectEnabled = h.Action("MenuFileDisconnect")->isEnabled();
      h.Action("MenuFileConnect")->trigger();  // as a shortcut would, despite the menu
    });
    h.OpenAndWait(log);
    QVERIFY(ran);
    QVERIFY(!connectEnabled);
    QVERIFY(!disconnectEnabled);
    QCOMPARE(h.connectAsked, 0);
    QVERIFY(!h.window.Presenter().LiveRunning());
    QVERIFY(h.Action("MenuFileConnect")->isEnabled());
  }

  void cancelledConnectDialogChangesNothing() {
    Harness h;
    h.connectAnswer.reset();
    h.Action("MenuFileConnect")->trigger();
    QCOMPARE(h.connectAsked, 1);
    QVERIFY(!h.window.Presenter().LiveRunning());
    QCOMPARE(h.window.windowTitle(), kTitle);
    QVERIFY(h.Find<QLineEdit>(QStringLiteral("Text4"))->text().isEmpty());
  }

  void openIsRefusedWhileLive() {
    TestKissServer server;
    QVERIFY(server.Listen());
    const QString log = NewFolder() + QStringLiteral("/other.kss");
    QVERIFY(WriteLog(log, MakeSmallLog(3).bytes));
    const QString recording = NewFolder() + QStringLiteral("/open.kss");
    Harness h;
    h.Connect(server.Port(), recording);
    h.OpenAndWait(log);
    QCOMPARE(h.window.LogPath(), recording);
    QCOMPARE(h.Find<QLineEdit>(QStringLiteral("Text4"))->text(), recording);
    QCOMPARE(h.Frames(), 0);
    QVERIFY(h.window.Presenter().LiveRunning());
    h.Disconnect();
  }

  // The session is fed from the event loop: it must neither run events itself nor
  // show the wait cursor.
  void liveSessionNeverRunsEventsNorShowsWaitCursor() {
    TestKissServer server;
    QVERIFY(server.Listen());
    Harness h;
    h.Connect(server.Port(), NewFolder() + QStringLiteral("/events.kss"));
    bool ran = false;
    QTimer::singleShot(0, &h.window, [&] { ran = true; });
    h.window.Presenter().PumpEvents();
    QVERIFY(!ran);
    server.Send(TelemetryWithChannel0(1) + TelemetryWithChannel0(2));
    LIVE_TRY_COMPARE(h.Frames(), 2);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    h.Disconnect();
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }
};

QTEST_MAIN(Form1LiveTest)
#include "form1_live_test.moc"
