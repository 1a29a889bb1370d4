#include "ui/history/history_window.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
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

// Every wait ends as soon as its condition holds; the bound is only for a test that fails, and
// is generous: reads and the live session's archiving share a loaded machine with other builds.
constexpr int kPatienceMs = 60000;
#define PATIENT_VERIFY(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, kPatienceMs)
#define PATIENT_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, kPatienceMs)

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
    PATIENT_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Channels(), std::vector<int>{0});
    QCOMPARE(window.Chart()->Points(0)->size(), std::size_t{90});
    QCOMPARE(window.Chart()->Pieces(0).size(), 3);
    const auto passes = PassesOf(archive);
    QCOMPARE(window.Chart()->ExtentLow(), static_cast<double>(passes.front().start));
    QCOMPARE(window.Chart()->ExtentHigh(), static_cast<double>(passes.back().end));
    PATIENT_COMPARE(window.PassList()->rowCount(), 3);
    QCOMPARE(window.PassList()->item(0, 3)->text(), QStringLiteral("ZX1GND"));
    QVERIFY(window.ChannelList()->topLevelItem(0)->checkState(0) == Qt::Checked);

    // Last pass: from the latest pass's start on.
    window.ShowPreset(HistoryWindow::Preset::LastPass);
    PATIENT_VERIFY(window.Idle());
    QCOMPARE(window.Range().from, std::optional<std::int64_t>(passes.back().start));
    QCOMPARE(window.Chart()->Points(0)->size(), static_cast<std::size_t>(passes.back().frames));
    PATIENT_COMPARE(window.PassList()->rowCount(), 1);
  }

  // A typed time means what it says, in the one grammar of typed instants; a bad one is
  // refused beside the fields and the range stays.
  void typedFromAndToAreTheRangeShown() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location());
    window.show();
    PATIENT_VERIFY(window.Idle());
    auto* from = window.findChild<QWidget*>(QStringLiteral("from"));
    auto* to = window.findChild<QWidget*>(QStringLiteral("to"));
    auto* show = window.findChild<QPushButton*>(QStringLiteral("showRange"));
    QVERIFY(from && to && show);
    const auto type = [](QWidget* field, const QString& text) {
      QMetaObject::invokeMethod(field, "selectAll");
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, text);
    };
    const auto textOf = [](QWidget* field) { return field->property("text").toString(); };
    const std::int64_t day = korvan::DaysFromCivil(2027, 5, 9) * 86400;
    const struct {
      const char* from;
      const char* to;
      std::int64_t low, high;
    } cases[] = {
        {"2027-05-09 06:10:00", "2027-05-09 07:00", day + 6 * 3600 + 600, day + 7 * 3600},
        {"2027-05-09T08:10:00+02:00", "2027-05-09T07:00:05Z", day + 6 * 3600 + 600, day + 7 * 3600 + 5},
        {"2027-05-09", "2027-05-09", day, day + 86399},  // a date as the end: its whole day
    };
    for (const auto& c : cases) {
      type(from, QString::fromLatin1(c.from));
      type(to, QString::fromLatin1(c.to));
      QCOMPARE(textOf(from), QString::fromLatin1(c.from));
      QTest::mouseClick(show, Qt::LeftButton);
      QCOMPARE(window.Range().from, std::optional<std::int64_t>(c.low));
      QCOMPARE(window.Range().to, std::optional<std::int64_t>(c.high));
      QCOMPARE(window.CurrentPreset(), HistoryWindow::Preset::Custom);
      PATIENT_VERIFY(window.Idle());
      // The fields show what is in view, as text they read back the same.
      QCOMPARE(textOf(from), Utc(c.low).replace(10, 1, ' ').chopped(1));
    }
    // Enter in a field shows it too.
    type(from, QStringLiteral("2027-05-09 06:20"));
    QTest::keyClick(from, Qt::Key_Return);
    QCOMPARE(window.Range().from, std::optional<std::int64_t>(day + 6 * 3600 + 1200));
    PATIENT_VERIFY(window.Idle());

    // What is typed and not yet shown stays while the view moves (a followed range's does).
    type(from, QStringLiteral("2027-05-09 06:3"));
    window.Chart()->SetExtent(static_cast<double>(day), static_cast<double>(day + 3600));
    QCOMPARE(textOf(from), QStringLiteral("2027-05-09 06:3"));

    auto* error = window.findChild<QLabel*>(QStringLiteral("rangeError"));
    QVERIFY(error);
    QCOMPARE(error->text(), QString());
    const korvan::archive::TimeRange before = window.Range();
    type(from, QStringLiteral("2027-05-09 06:10 CEST"));
    QTest::mouseClick(show, Qt::LeftButton);
    QVERIFY2(error->text().startsWith(QStringLiteral("From: not a time zone: 'CEST'")), qPrintable(error->text()));
    type(from, QStringLiteral("2027-05-09"));
    type(to, QStringLiteral("0000-12-31"));
    QTest::mouseClick(show, Qt::LeftButton);
    QVERIFY2(error->text().startsWith(QStringLiteral("To: '0000-12-31' lies outside")), qPrintable(error->text()));
    QCOMPARE(window.Range().from, before.from);
    QCOMPARE(window.Range().to, before.to);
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
    PATIENT_VERIFY(old.isNull());  // the first closed and went
    PATIENT_VERIFY(second->Idle());
  }

  // On every screen (ctest runs this on 1366 x 768 and 1920 x 1080 at 150 %) both windows' frames,
  // title bars included, lie inside the available area.
  void bothWindowsFitTheScreen() {
    ThreePassArchive archive;
    korvan::uitest::WindowHarness main;
    main.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));
    HistoryWindow* history = main.window.OpenHistory(archive.archive);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    const QRect available = history->screen()->availableGeometry();
    // The default offscreen screen (800 wide) is narrower than the range bar.
    if (history->minimumWidth() > available.width()) QSKIP("the screen cannot hold the history window's range bar");
    QVERIFY(available.contains(main.window.frameGeometry()));
    QVERIFY(available.contains(history->frameGeometry()));
    PATIENT_VERIFY(history->Idle());
  }

  void aThirdUnitIsRefusedInTheListWithAHint() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 20});
    PATIENT_VERIFY(window.Idle());
    QVERIFY(!window.SetChannelTicked(11, true));  // amperes
    QVERIFY(window.ChannelList()->topLevelItem(11)->checkState(0) == Qt::Unchecked);
    QVERIFY2(window.Notice().contains(QStringLiteral("untick")), qPrintable(window.Notice()));
    // A click on the box is refused the same way.
    window.ChannelList()->topLevelItem(11)->setCheckState(0, Qt::Checked);
    QVERIFY(window.ChannelList()->topLevelItem(11)->checkState(0) == Qt::Unchecked);
    QVERIFY(!window.Chart()->HasLine(11));
    QVERIFY(window.SetChannelTicked(23, true));  // volts again
    PATIENT_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Points(23)->size(), std::size_t{90});
  }

  void statisticsOfTheVisibleRangeMatchADirectRead() {
    ThreePassArchive archive;
    HistoryWindow window(archive.Location(), nullptr, {22, 48});
    window.show();
    PATIENT_VERIFY(window.Idle());
    const auto passes = PassesOf(archive);
    // The view from the middle of the first pass to the middle of the second.
    const std::int64_t from = (passes[0].start + passes[0].end) / 2, to = (passes[1].start + passes[1].end) / 2;
    window.Chart()->SetView(static_cast<double>(from), static_cast<double>(to));
    const korvan::archive::ArchiveSummary direct = archive.Open()->Summarize({from, to});
    QVERIFY(direct.telemetry > 10 && direct.telemetry < 60);
    PATIENT_COMPARE(window.Statistics()->item(0, 6)->text(), QString::number(direct.telemetry));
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
    PATIENT_COMPARE(window.PassList()->rowCount(), 2);
    QCOMPARE(window.PassList()->item(1, 0)->text().left(10), Utc(passes[0].start).left(10));
  }

  void aClickedPointShowsTheValuesTheMainWindowShowsForThatFrame() {
    ThreePassArchive archive;
    korvan::uitest::WindowHarness main;
    main.OpenAndWait(archive.log);

    HistoryWindow window(archive.Location(), nullptr, {22});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PATIENT_VERIFY(window.Idle());
    // One log: the archive's placement order is the log's, so point i is record i + 1.
    const std::size_t index = 45;
    korvan::ui::HistoryChart* chart = window.Chart();
    chart->SetView(static_cast<double>((*chart->Points(22))[index].at) - 300,
                   static_cast<double>((*chart->Points(22))[index].at) + 300);
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->PixelOf(22, index).toPoint());
    korvan::ui::FrameDialog* dialog = nullptr;
    PATIENT_VERIFY((dialog = window.findChild<korvan::ui::FrameDialog*>()) != nullptr);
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
    PATIENT_VERIFY(window.Idle());
    const auto passes = PassesOf(archive);
    const std::int64_t from = passes[1].start + 120, to = passes[2].start + 300;
    window.Chart()->SetView(static_cast<double>(from), static_cast<double>(to));
    const QString path = archive.dir.filePath(QStringLiteral("history.csv"));
    QSignalSpy saved(&window, &HistoryWindow::CsvSaved);
    window.SaveCsv(path);
    PATIENT_COMPARE(saved.count(), 1);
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
    QVERIFY(decode.waitForFinished(kPatienceMs));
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
    PATIENT_VERIFY(window.Idle());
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
    PATIENT_VERIFY(window.Idle());
    const std::size_t before = window.Chart()->Points(22)->size();
    QVERIFY(before >= 60 && before < 90);
    const double extentBefore = window.Chart()->ExtentHigh();
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("all.kss"), all), "ZX2RLY"));
    window.FollowNow();
    PATIENT_VERIFY(window.Idle());
    PATIENT_COMPARE(window.Chart()->Points(22)->size(), std::size_t{90});
    QVERIFY(window.Chart()->ExtentHigh() > extentBefore);
    QVERIFY(!window.Chart()->Zoomed());  // the view followed
    // The same frames as a fresh read, once each.
    const auto fresh = archive.Open()->ChannelSeries(22, {});
    QCOMPARE(window.Chart()->Points(22)->size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) QCOMPARE((*window.Chart()->Points(22))[i].frame, fresh[i].frame);
    PATIENT_COMPARE(window.PassList()->rowCount(), 3);
  }

  void aPassUploadedLateIsDrawnWhereItBelongs() {
    // The second and third passes archived first; the first, older, uploaded later by another station.
    korvan::uitest::TestArchive archive;
    std::vector<std::size_t> ends;
    const std::string log = korvan::uitest::PassesLog(90, 30, 7200, false, &ends);
    QVERIFY(ends.size() >= 90);
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("later.kss"), log.substr(ends[29])), "ZX1GND"));
    HistoryWindow window(archive.Location(), nullptr, {22});
    window.SetFollowInterval(0);
    window.show();
    PATIENT_VERIFY(window.Idle());
    PATIENT_COMPARE(window.PassList()->rowCount(), 2);
    const std::size_t before = window.Chart()->Points(22)->size();
    const double lowBefore = window.Chart()->ExtentLow();
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("earlier.kss"), log.substr(0, ends[29])), "ZX2RLY"));
    window.FollowNow();
    PATIENT_VERIFY(window.Idle());
    const auto fresh = archive.Open()->ChannelSeries(22, {});
    QVERIFY(fresh.size() >= before + 30);
    PATIENT_COMPARE(window.Chart()->Points(22)->size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) QCOMPARE((*window.Chart()->Points(22))[i].frame, fresh[i].frame);
    QVERIFY(window.Chart()->ExtentLow() < lowBefore);
    QVERIFY(!window.Chart()->Zoomed());
    PATIENT_COMPARE(window.PassList()->rowCount(), 3);

    // All again, and the late pass's own range typed in: both show it.
    window.ShowPreset(HistoryWindow::Preset::All);
    PATIENT_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Points(22)->size(), fresh.size());
    const auto passes = PassesOf(archive);
    QCOMPARE(passes.size(), std::size_t{3});
    window.ShowRange(passes.front().start, passes.front().end);
    PATIENT_VERIFY(window.Idle());
    QCOMPARE(window.Chart()->Points(22)->size(), static_cast<std::size_t>(passes.front().frames));
    PATIENT_COMPARE(window.PassList()->rowCount(), 1);
  }

  void aFileDialogOnTheArchivesFolderLosesNoFrameOfALiveSession() {
    // The first pass archived from a log; the main window then receives all three live, with
    // the history window following, while a file dialog lists the archive's folder and other
    // programs import into the archive and read it.
    korvan::uitest::TestArchive archive;
    std::vector<std::size_t> ends;
    const std::string stream = korvan::uitest::PassesLog(90, 30, 7200, true, &ends);
    QVERIFY(ends.size() >= 90);
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("first.kiss"), stream.substr(0, ends[29])), "ZX1GND"));
    korvan::uitest::WindowHarness main;
    HistoryWindow* history = main.window.OpenHistory(archive.archive);
    history->SetFollowInterval(20);
    PATIENT_VERIFY(history->Idle());
    korvan::uitest::TestKissServer server;
    QVERIFY(server.Listen());
    main.window.SetConnectChooser([&](QWidget*) {
      return std::optional(korvan::ui::ConnectRequest{QStringLiteral("127.0.0.1"), server.Port(),
                                                      archive.dir.filePath(QStringLiteral("live.kiss"))});
    });
    main.Action("MenuFileConnect")->trigger();
    QCOMPARE(main.window.Presenter().LiveArchiveLocation(), archive.archive);
    const auto archived = [&] { return archive.Open()->ChannelSeries(0, {}).size(); };
    server.Send(stream.substr(0, ends[59]));
    PATIENT_COMPARE(archived(), std::size_t{60});

    // The dialog lists the folder and tells its files' kinds by their contents, as file managers'
    // dialogs do: each of the archive's files opened and closed by this process.
    QFileDialog dialog(history, QStringLiteral("Save Chart as PNG"), archive.dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    PATIENT_VERIFY(model->index(archive.archive + QStringLiteral("-wal")).isValid());
    const QMimeDatabase kinds;
    for (const QFileInfo& file : QDir(archive.dir.path()).entryInfoList(QDir::Files)) {
      QVERIFY(kinds.mimeTypeForFile(file, QMimeDatabase::MatchContent).isValid());
    }
    dialog.close();

    // Another station's pass imported by another program, then the archive read by one.
    korvan::sample::Options otherPass;
    otherPass.telemetryFrames = 30;
    otherPass.seed = 0x5EED;
    std::string other;
    korvan::sample::Generate(otherPass, [&other](const korvan::sample::Frame& frame) { other += frame.kiss; });
    const auto decode = [&](const QStringList& args) {
      QProcess program;
      program.start(QStringLiteral(KORVAN_DECODE_PROGRAM),
                    QStringList{QStringLiteral("--archive"), archive.archive} + args);
      if (!program.waitForFinished(kPatienceMs)) return -1;
      return program.exitCode();
    };
    QCOMPARE(decode({QStringLiteral("--station"), QStringLiteral("ZX9OTH"),
                     archive.WriteLog(QStringLiteral("other.kss"), other)}),
             0);
    const QString csv = archive.dir.filePath(QStringLiteral("export.csv"));
    QCOMPARE(decode({QStringLiteral("--export-csv"), csv}), 0);

    // The session goes on: every frame kept, the history window follows, other programs see them all.
    server.Send(stream.substr(ends[59]));
    PATIENT_COMPARE(archived(), std::size_t{120});
    PATIENT_COMPARE(history->Chart()->Points(0)->size(), std::size_t{120});
    main.Action("MenuFileDisconnect")->trigger();
    QVERIFY2(main.errors.isEmpty(), qPrintable(main.errors.join('\n')));
    const QString all = archive.dir.filePath(QStringLiteral("all.csv"));
    QCOMPARE(decode({QStringLiteral("--export-csv"), all}), 0);
    QFile exported(all);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll().count("\r\n"), qsizetype{121});
    QCOMPARE(archive.Open()->Summarize({}).logs, std::int64_t{3});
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
    PATIENT_VERIFY(history->Idle());
    PATIENT_COMPARE(history->PassList()->rowCount(), 2);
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
    PATIENT_VERIFY(history->Idle());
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
    PATIENT_VERIFY(PassesOf(archive).size() == 3 && archived() >= 73);
    PATIENT_VERIFY(lastPassShown());
    const std::vector<korvan::archive::SeriesPoint> half = *history->Chart()->Points(0);
    QVERIFY(!half.empty());
    const double start = history->Chart()->ExtentLow();
    server.Send(stream.substr(ends[74]));
    PATIENT_COMPARE(archived(), std::size_t{90});  // one row per frame: the first two passes merged
    PATIENT_VERIFY(lastPassShown());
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
    PATIENT_VERIFY(history->Idle());
    QCOMPARE(shown(), std::size_t{90});

    main.Action("MenuFileDisconnect")->trigger();
    QVERIFY2(main.errors.isEmpty(), qPrintable(main.errors.join('\n')));
    QCOMPARE(archived(), std::size_t{90});
    QCOMPARE(archive.Open()->Summarize({}).logs, std::int64_t{2});
  }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
