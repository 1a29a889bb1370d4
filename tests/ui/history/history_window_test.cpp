#include "ui/history/history_window.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "decode/calendar.h"
#include "decode/value_text.h"
#include "tests/ui/history/history_test_archive.h"
#include "tests/ui/test_kiss_server.h"
#include "tests/ui/window_harness.h"
#include "ui/history/frame_dialog.h"
#include "ui/history/history_chart.h"

using korvan::ui::HistoryWindow;

namespace {

// Three passes of 30 telemetry frames, two hours apart, heard by one station.
struct ThreePassArchive : korvan::uitest::TestArchive {
  QString log;
  ThreePassArchive() {
    log = WriteLog(QStringLiteral("passes.kss"), korvan::uitest::PassesLog(90, 30, 7200));
    if (!Import(log, "ZX1GND")) qFatal("no archive");
  }
};

// The archive's passes, as the window reads them.
std::vector<korvan::archive::Pass> PassesOf(const korvan::uitest::TestArchive& archive) {
  return archive.Open()->Passes({});
}

QString Utc(std::int64_t t) { return QString::fromStdString(korvan::IsoTime(t)); }

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void opensWithChannelZeroOverAllAndItsPasses() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location());
    window.show();
    QTRY_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Channels(), std::vector<int>{0});
    QCOMPARE(window.Chart()->Points(0)->size(), std::size_t{90});
    QCOMPARE(window.Chart()->Pieces(0).size(), 3);
    const auto passes = PassesOf(archive);
    QCOMPARE(window.Chart()->ExtentLow(), static_cast<double>(passes.front().start));
    QCOMPARE(window.Chart()->ExtentHigh(), static_cast<double>(passes.back().end));
    QTRY_COMPARE(window.PassList()->rowCount(), 3);
    QCOMPARE(window.PassList()->item(0, 3)->text(), QStringLiteral("ZX1GND"));
    QVERIFY(window.ChannelList()->topLevelItem(0)->checkState(0) == Qt::Checked);

    // Last pass: from the latest pass's start on.
    window.ShowPreset(HistoryWindow::Preset::LastPass);
    QTRY_VERIFY(window.Idle());
    QCOMPARE(window.Range().from, std::optional<std::int64_t>(passes.back().start));
    QCOMPARE(window.Chart()->Points(0)->size(), static_cast<std::size_t>(passes.back().frames));
    QTRY_COMPARE(window.PassList()->rowCount(), 1);
  }

  void theMainWindowOpensOneHistoryWindowAtATime() {
    ThreePassArchive archive, other;
    korvan::uitest::WindowHarness main;
    QVERIFY(main.window.findChild<QAction*>(QStringLiteral("MenuViewHistory")) != nullptr);
    HistoryWindow* first = main.window.OpenHistory(archive.archive);
    QVERIFY(first != nullptr && first->isVisible() && first->isWindow());
    QCOMPARE(first->parent(), &main.window);
    QCOMPARE(main.window.OpenHistory(archive.archive), first);  // raised again, not a second one
    QPointer<HistoryWindow> old = first;
    HistoryWindow* second = main.window.OpenHistory(other.archive);
    QVERIFY(second != first);
    QTRY_VERIFY(old.isNull());  // the first closed and went
    QTRY_VERIFY(second->Idle());
  }

  void aThirdUnitIsRefusedInTheListWithAHint() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 20});
    QTRY_VERIFY(window.Idle());
    QVERIFY(!window.SetChannelTicked(11, true));  // amperes
    QVERIFY(window.ChannelList()->topLevelItem(11)->checkState(0) == Qt::Unchecked);
    QVERIFY2(window.Notice().contains(QStringLiteral("untick")), qPrintable(window.Notice()));
    // A click on the box is refused the same way.
    window.ChannelList()->topLevelItem(11)->setCheckState(0, Qt::Checked);
    QVERIFY(window.ChannelList()->topLevelItem(11)->checkState(0) == Qt::Unchecked);
    QVERIFY(!window.Chart()->HasLine(11));
    QVERIFY(window.SetChannelTicked(23, true));  // volts again
    QTRY_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Points(23)->size(), std::size_t{90});
  }

  void statisticsOfTheVisibleRangeMatchADirectRead() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 48});
    window.show();
    QTRY_VERIFY(window.Idle());
    const auto passes = PassesOf(archive);
    // The view from the middle of the first pass to the middle of the second.
    const std::int64_t from = (passes[0].start + passes[0].end) / 2, to = (passes[1].start + passes[1].end) / 2;
    window.Chart()->SetView(static_cast<double>(from), static_cast<double>(to));
    const korvan::archive::ArchiveSummary direct = archive.Open()->Summarize({from, to});
    QVERIFY(direct.telemetry > 10 && direct.telemetry < 60);
    QTRY_COMPARE(window.Statistics()->item(0, 6)->text(), QString::number(direct.telemetry));
    QCOMPARE(window.Statistics()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
      const int k = window.Statistics()->item(row, 0)->text().toInt();
      const korvan::archive::ChannelSummary& want = direct.channels[static_cast<std::size_t>(k)];
      const auto text = [](double v) { return QString::fromStdString(korvan::ValueText(static_cast<float>(v))); };
      QCOMPARE(window.Statistics()->item(row, 3)->text(), text(want.min));
      QCOMPARE(window.Statistics()->item(row, 4)->text(), text(want.max));
      QCOMPARE(window.Statistics()->item(row, 5)->text(), QString::number(want.mean, 'f', 3));
      QCOMPARE(window.Statistics()->item(row, 6)->text(), QString::number(direct.telemetry));
    }
    // The passes in view: the first two.
    QTRY_COMPARE(window.PassList()->rowCount(), 2);
    QCOMPARE(window.PassList()->item(1, 0)->text().left(10), Utc(passes[0].start).left(10));
  }

  void aClickedPointShowsTheValuesTheMainWindowShowsForThatFrame() {
    ThreePassArchive archive;
    korvan::uitest::WindowHarness main;
    main.OpenAndWait(archive.log);

    HistoryWindow window(archive.Location(), nullptr, {22});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Idle());
    // One log: the archive's placement order is the log's, so point i is record i + 1.
    const std::size_t index = 45;
    korvan::ui::HistoryChart* chart = window.Chart();
    chart->SetView(static_cast<double>((*chart->Points(22))[index].at) - 300,
                   static_cast<double>((*chart->Points(22))[index].at) + 300);
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->PixelOf(22, index).toPoint());
    korvan::ui::FrameDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<korvan::ui::FrameDialog*>()) != nullptr);
    // Several frames share a clock second: the one clicked is one of them, and the grid shows it.
    const std::int64_t frameAt = (*chart->Points(22))[index].at;
    int record = 0;
    for (std::size_t i = 0; i < chart->Points(22)->size(); ++i) {
      if ((*chart->Points(22))[i].at == frameAt &&
          QStringLiteral("Frame %1").arg((*chart->Points(22))[i].frame) == dialog->windowTitle()) {
        record = static_cast<int>(i) + 1;
      }
    }
    QVERIFY2(record > 0, qPrintable(dialog->windowTitle()));
    if (record == 1) main.Scroll()->setValue(2);  // so that moving to 1 is a change
    main.Scroll()->setValue(record);
    QCOMPARE(main.Counter()->text(), QStringLiteral("#%1 / 90").arg(record));
    QTableWidget* grid = dialog->Grid();
    QCOMPARE(grid->rowCount(), 59);
    for (int k = 0; k < 59; ++k) {
      QCOMPARE(grid->item(k, 2)->text(), main.Value(k)->text());
      QCOMPARE(grid->item(k, 1)->text(), main.Find<QLabel>(QStringLiteral("Label1_%1").arg(k))->text().trimmed());
      QCOMPARE(grid->item(k, 3)->text(), main.Find<QLabel>(QStringLiteral("Label2_%1").arg(k))->text().trimmed());
    }
  }

  void csvExportHoldsTheBytesOfExportCsvOverTheVisibleRange() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 20});
    window.show();
    QTRY_VERIFY(window.Idle());
    const auto passes = PassesOf(archive);
    const std::int64_t from = passes[1].start + 120, to = passes[2].start + 300;
    window.Chart()->SetView(static_cast<double>(from), static_cast<double>(to));
    const QString path = archive.dir.filePath(QStringLiteral("history.csv"));
    QSignalSpy saved(&window, &HistoryWindow::CsvSaved);
    window.SaveCsv(path);
    QTRY_COMPARE(saved.count(), 1);
    QVERIFY2(saved.front().at(0).toBool(), qPrintable(saved.front().at(1).toString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ours = file.readAll();
    QVERIFY(
        ours.startsWith("satellite_time,reception_time,20 RX Temp (\xc2\xb0"
                        "C),22 Battery 1 (V)\r\n"));

    const QString cli = archive.dir.filePath(QStringLiteral("cli.csv"));
    QProcess decode;
    decode.start(
        QStringLiteral(KORVAN_DECODE_PROGRAM),
        {QStringLiteral("--archive"), archive.archive, QStringLiteral("--export-csv"), cli, QStringLiteral("--from"),
         Utc(from), QStringLiteral("--to"), Utc(to), QStringLiteral("--channels"), QStringLiteral("20,22")});
    QVERIFY(decode.waitForFinished(30000));
    QCOMPARE(decode.exitCode(), 0);
    QFile theirs(cli);
    QVERIFY(theirs.open(QIODevice::ReadOnly));
    QCOMPARE(ours, theirs.readAll());
    // The second pass from its third clock on, and the first five minutes of the third.
    QCOMPARE(ours.count("\r\n") - 1, static_cast<qsizetype>(archive.Open()->Summarize({from, to}).telemetry));
  }

  void pngExportHasTheChartsSizeAndATitle() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 20});
    window.show();
    QTRY_VERIFY(window.Idle());
    const QString title = window.Title();
    for (const QString& part : {QStringLiteral("22 Battery 1 (V)"), QStringLiteral("20 RX Temp (\u00b0C)"),
                                QStringLiteral("history.db"), QStringLiteral("UTC")}) {
      QVERIFY2(title.contains(part), qPrintable(title));
    }
    const auto passes = PassesOf(archive);
    QVERIFY2(title.contains(Utc(passes.front().start).replace('T', ' ').left(19)), qPrintable(title));
    const QString path = archive.dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(window.SavePng(path));
    const QImage image(path);
    QCOMPARE(image.size(), window.Chart()->size());
    QCOMPARE(image.text(QStringLiteral("Title")), title);
    // The title is drawn above the legend: dark pixels in the top rows.
    bool dark = false;
    for (int y = 2; y < 20 && !dark; ++y)
      for (int x = 0; x < image.width() && !dark; ++x) dark = qGray(image.pixel(x, y)) < 100;
    QVERIFY(dark);
    QVERIFY(window.SaveSvg(archive.dir.filePath(QStringLiteral("chart.svg"))));
  }

  void anOpenRangeFollowsFramesAddedToTheArchive() {
    korvan::uitest::TestArchive archive;
    // The same passes, first as far as the second, then all three (a longer log of the same frames).
    const std::string all = korvan::uitest::PassesLog(90, 30, 7200);
    QVERIFY(
        archive.Import(archive.WriteLog(QStringLiteral("two.kss"), korvan::uitest::PassesLog(60, 30, 7200)), "ZX1GND"));
    HistoryWindow window(archive.Location(), nullptr, {22});
    window.SetFollowInterval(0);
    window.show();
    QTRY_VERIFY(window.Idle());
    const std::size_t before = window.Chart()->Points(22)->size();
    QVERIFY(before >= 60 && before < 90);
    const double extentBefore = window.Chart()->ExtentHigh();
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("all.kss"), all), "ZX2RLY"));
    window.FollowNow();
    QTRY_VERIFY(window.Idle());
    QTRY_COMPARE(window.Chart()->Points(22)->size(), std::size_t{90});
    QVERIFY(window.Chart()->ExtentHigh() > extentBefore);
    QVERIFY(!window.Chart()->Zoomed());  // the view followed
    // The same frames as a fresh read, once each.
    const auto fresh = archive.Open()->ChannelSeries(22, {});
    QCOMPARE(window.Chart()->Points(22)->size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) QCOMPARE((*window.Chart()->Points(22))[i].frame, fresh[i].frame);
    QTRY_COMPARE(window.PassList()->rowCount(), 3);
  }

  void aLiveSessionOfTheMainWindowIsArchivedAndTheHistoryWindowFollowsIt() {
    // Two passes archived from a log; the main window then receives the same passes and a
    // third, live, while the history window of that archive is open.
    korvan::uitest::TestArchive archive;
    std::vector<std::size_t> ends;
    const std::string stream = korvan::uitest::PassesLog(90, 30, 7200, true, &ends);
    QVERIFY(ends.size() >= 90);
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("two.kiss"), stream.substr(0, ends[59])), "ZX1GND"));
    korvan::uitest::WindowHarness main;
    HistoryWindow* history = main.window.OpenHistory(archive.archive);
    QCOMPARE(main.window.LiveArchivePath(), archive.archive);  // the history window's archive
    history->SetFollowInterval(20);
    QTRY_VERIFY(history->Idle());
    QTRY_COMPARE(history->PassList()->rowCount(), 2);
    // Last pass (its first frames, sent before the pass's first clock, are placed in the one before).
    const auto shown = [&] { return history->Chart()->Points(0)->size(); };
    const auto archived = [&] { return archive.Open()->ChannelSeries(0, {}).size(); };
    // The window shows the archive's latest pass whole.
    const auto lastPassShown = [&] {
      const auto now = PassesOf(archive);
      return !now.empty() && history->Range().from == now.back().start &&
             shown() == static_cast<std::size_t>(now.back().frames);
    };
    history->ShowPreset(HistoryWindow::Preset::LastPass);
    QTRY_VERIFY(history->Idle());
    QVERIFY(lastPassShown());

    korvan::uitest::TestKissServer server;
    QVERIFY(server.Listen());
    main.window.SetConnectChooser([&](QWidget*) {
      return std::optional(korvan::ui::ConnectRequest{QStringLiteral("127.0.0.1"), server.Port(),
                                                      archive.dir.filePath(QStringLiteral("live.kiss"))});
    });
    main.Action("MenuFileConnect")->trigger();
    QCOMPARE(main.window.Presenter().LiveArchiveLocation(), archive.archive);
    // The first two passes again (already archived: nothing new), then half of the third.
    server.Send(stream.substr(0, ends[74]));
    // Last pass moves to the pass that began, and grows with it.
    LIVE_TRY_VERIFY(PassesOf(archive).size() == 3 && archived() >= 73);
    LIVE_TRY_VERIFY(lastPassShown());
    const std::vector<korvan::archive::SeriesPoint> half = *history->Chart()->Points(0);
    QVERIFY(!half.empty());
    const double start = history->Chart()->ExtentLow();
    server.Send(stream.substr(ends[74]));
    LIVE_TRY_COMPARE(archived(), std::size_t{90});  // one row per frame: the first two passes merged
    LIVE_TRY_VERIFY(lastPassShown());
    QVERIFY(shown() > half.size());
    // Appended behind what was shown, not read again.
    QCOMPARE(history->Chart()->ExtentLow(), start);
    for (std::size_t i = 0; i < half.size(); ++i) QCOMPARE((*history->Chart()->Points(0))[i].frame, half[i].frame);
    QVERIFY(history->Chart()->ExtentHigh() > static_cast<double>(half.back().at));

    // The Last buttons answer from the passes as they are now, without waiting for a read.
    const auto passes = PassesOf(archive);
    QCOMPARE(passes.size(), std::size_t{3});
    history->ShowPreset(HistoryWindow::Preset::Last24Hours);
    QCOMPARE(history->Range().from, std::optional<std::int64_t>(passes.back().end - 86400));
    QTRY_VERIFY(history->Idle());
    QCOMPARE(shown(), std::size_t{90});

    main.Action("MenuFileDisconnect")->trigger();
    QVERIFY2(main.errors.isEmpty(), qPrintable(main.errors.join('\n')));
    QCOMPARE(archived(), std::size_t{90});
    QCOMPARE(archive.Open()->Summarize({}).logs, std::int64_t{2});
  }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
