// The main window's keyboard, mouse and file handling on logs of some length: focus,
// the scroll bar's keys, Go to Frame, the chart's clicks, dropped files, failed opens.
#include "ui/main_window/window_input.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "decode/value_text.h"
#include "tests/ui/test_logs.h"
#include "tests/ui/window_harness.h"
#include "ui/chart/telemetry_chart.h"

using namespace korvan::uitest;

namespace {

// The base colour the value box of the selected channel takes; arrowKeysOnSelectorsSelect compares
// each step's box against it.
const QColor kPaleYellow(255, 255, 192);

// A WindowHarness whose Go to Frame answers with goTo instead of asking, so a test sets the answer
// before triggering the action and no dialog opens.
struct Harness : WindowHarness {
  QString goTo;  // what Go to Frame is answered
  Harness() {
    report.SetReportSwitch(false);
    // The parent and the int the chooser is given are ignored; an empty goTo is how a test stands
    // for a cancelled question (the "cancelled" row).
    window.SetGoToChooser([this](QWidget*, int) { return goTo; });
  }
  // chosenPath is set before File > Open is triggered; the QVERIFY on the pass returns from Open
  // only, so a failed wait shows as a failure but the calling test goes on.
  void Open(const QString& path) {
    chosenPath = path;
    Action("MenuFileOpen")->trigger();
    QVERIFY(WaitForPass());
  }
  // Only the x of the mapped point is kept: frame n gives the column, and the y is replaced by the
  // plot area's vertical middle before the point goes chart, scene, then view coordinates, the
  // frame a click on the viewport needs.
  QPoint ChartPointOfFrame(int n) {
    korvan::ui::TelemetryChart* chart = Chart();
    const QPointF at = chart->chart()->mapToPosition(QPointF(n, chart->chart()->plotArea().center().y()));
    const QPointF middle(at.x(), chart->chart()->plotArea().center().y());
    return chart->mapFromScene(chart->chart()->mapToScene(middle));
  }
};

std::unique_ptr<QMimeData> Urls(const QStringList& paths) {
  auto mime = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& path : paths)
    urls << (path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path));
  mime->setUrls(urls);
  return mime;
}

// Sends a drag onto the window's client area; true when the window would take it.
bool DragAccepted(QWidget& window, const QMimeData* mime) {
  // Offers only a copy at (5, 5); sendEvent delivers at once, so isAccepted already holds the
  // window's answer when it returns.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  return enter.isAccepted();
}

}  // namespace

class WindowInputTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  // Written once in initTestCase and shared by every test; the expected "# n / 25" counters rest
  // on this count.
  QString logPath_;  // 25 telemetry frames

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    logPath_ = dir_.filePath(QStringLiteral("pass.kss"));
    QVERIFY(WriteLog(logPath_, MakeSmallLog(25).bytes));
  }

  void readOnlyBoxesTakeFocusByClickOnly() {
    Harness h;
    int boxes = 0;
    for (QLineEdit* box : h.window.findChildren<QLineEdit*>()) {
      QCOMPARE(box->focusPolicy(), Qt::ClickFocus);
      ++boxes;
    }
    // One box per channel value plus six more; each must be click-focus only, so that showing the
    // window leaves keyboard focus out of them.
    QCOMPARE(boxes, korvan::kChannelCount + 6);
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QVERIFY(!h.Header(0)->hasFocus());
    QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()) == nullptr);
    // A click still focuses one, so its text can be selected and copied.
    QTest::mouseClick(h.Header(0), Qt::LeftButton);
    QVERIFY(h.Header(0)->hasFocus());
  }

  void scrollBarTakesKeys() {
    Harness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.Open(logPath_);
    QScrollBar* bar = h.Scroll();
    // Keys below go to whatever has focus, so the bar has to hold it for the steps to move it.
    QVERIFY(bar->hasFocus());  // after a pass, browsing is one key away
    struct Step {
      Qt::Key key;
      int position;
    };
    // PageUp and PageDown move by a tenth of the frames.
    const Step steps[] = {{Qt::Key_Right, 2}, {Qt::Key_End, 25},     {Qt::Key_Left, 24}, {Qt::Key_PageUp, 22},
                          {Qt::Key_Home, 1},  {Qt::Key_PageDown, 3}, {Qt::Key_Left, 2}};
    for (const Step& step : steps) {
      QTest::keyClick(QApplication::focusWidget(), step.key);
      QCOMPARE(bar->value(), step.position);
      QCOMPARE(h.Counter()->text(), QStringLiteral("#%1 / 25").arg(step.position));
    }
    QCOMPARE(h.Value(0)->text(), QString::fromStdString(korvan::ValueText(h.state.Frames(2).values[0])));
  }

  void goToFrameByNumberOrTime_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("error");
    QTest::newRow("number") << "17" << 17 << false;
    // Frame 4 of the small log carries the clock 12:00:35, so a time answer lands there.
    QTest::newRow("time of a frame") << "12:00:35" << 4 << false;
    // 26 is past the last of 25 frames: the view stays at 5 and exactly one error is raised.
    QTest::newRow("no such frame") << "26" << 5 << true;
    QTest::newRow("cancelled") << "" << 5 << false;
  }
  void goToFrameByNumberOrTime() {
    QFETCH(QString, answer);
    QFETCH(int, position);
    QFETCH(bool, error);
    Harness h;
    h.Open(logPath_);
    // Starting at 5 makes an unchanged view visible for the refused and cancelled answers.
    h.Scroll()->setValue(5);
    h.goTo = answer;
    QAction* goTo = h.Action("MenuGoToFrame");
    QCOMPARE(goTo->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
    goTo->trigger();
    QCOMPARE(h.Scroll()->value(), position);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#%1 / 25").arg(position));
    QCOMPARE(h.errors.size(), error ? 1 : 0);
  }

  void chartClickShowsFrameAndMarksIt() {
    Harness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    h.Open(logPath_);
    QCoreApplication::processEvents();  // the chart's layout
    korvan::ui::TelemetryChart* chart = h.Chart();
    // The marker is a vertical line of two points sharing the shown frame's x; after a pass it
    // stands at frame 1.
    QCOMPARE(chart->Marker()->points().size(), 2);
    QCOMPARE(chart->Marker()->at(0).x(), 1.0);

    QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, h.ChartPointOfFrame(12));
    // Waited for rather than compared, as the click's effect on the scroll bar may need the event
    // loop.
    QTRY_COMPARE(h.Scroll()->value(), 12);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#12 / 25"));
    QCOMPARE(chart->Marker()->at(0).x(), 12.0);
    QCOMPARE(chart->Marker()->at(1).x(), 12.0);

    // The mark is drawn: a column of its colour at frame 12, none at frame 1 any more.
    QCoreApplication::processEvents();
    const QImage image = chart->grab().toImage();
    // Counts the pixels in column x that are strongly red (red above 180, green and blue below
    // 60), the marker's ink.
    auto markedRows = [&image](int x) {
      int rows = 0;
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 180 && c.green() < 60 && c.blue() < 60) ++rows;
      }
      return rows;
    };
    const int x12 = h.ChartPointOfFrame(12).x();
    const int x1 = h.ChartPointOfFrame(1).x();
    // The columns either side are checked too, as the mapped x may round one pixel off the drawn
    // line; the line must cover more than half the image's height.
    QVERIFY(std::max({markedRows(x12 - 1), markedRows(x12), markedRows(x12 + 1)}) > image.height() / 2);
    QCOMPARE(std::max({markedRows(x1 - 1), markedRows(x1), markedRows(x1 + 1)}), 0);
  }

  void arrowKeysOnSelectorsSelect() {
    Harness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.Open(logPath_);
    h.Selector(0)->setFocus();
    struct Step {
      Qt::Key key;
      int channel;
    };
    // Down to the next channel, Right to the next column, Up back, and at the edges nothing.
    const Step steps[] = {{Qt::Key_Up, 0},    {Qt::Key_Down, 1},   {Qt::Key_Right, 21}, {Qt::Key_Up, 20},
                          {Qt::Key_Up, 19},   {Qt::Key_Right, 39}, {Qt::Key_Right, 39}, {Qt::Key_Down, 40},
                          {Qt::Key_Left, 20}, {Qt::Key_Left, 0},   {Qt::Key_Left, 0}};
    for (const Step& step : steps) {
      QTest::keyClick(QApplication::focusWidget(), step.key);
      QVERIFY2(h.Selector(step.channel)->isChecked(), qPrintable(QString::number(step.channel)));
      QVERIFY(h.Selector(step.channel)->hasFocus());
      QCOMPARE(h.Value(step.channel)->palette().color(QPalette::Base), kPaleYellow);
      QVERIFY(h.Caption().startsWith(QStringLiteral(" Channel #%1 ").arg(step.channel)));
    }
  }

  void failedOpenKeepsShownLog() {
    Harness h;
    h.Open(logPath_);
    // Frame 7's values are kept so the failed open can be shown to leave every box as it was.
    h.Scroll()->setValue(7);
    const QStringList before = [&h] {
      QStringList texts;
      for (int k = 0; k < korvan::kChannelCount; ++k) texts << h.Value(k)->text();
      return texts;
    }();
    h.Open(dir_.filePath(QStringLiteral("missing.kss")));
    // One error that names both the missing file and the log that stays shown.
    QCOMPARE(h.errors.size(), 1);
    QVERIFY2(h.errors.front().contains(QStringLiteral("missing.kss")), qPrintable(h.errors.front()));
    QVERIFY2(h.errors.front().contains(logPath_ + QStringLiteral(" stays shown")), qPrintable(h.errors.front()));
    // The path names the log whose frames are shown, and they are all still there.
    QCOMPARE(h.Find<QLineEdit>(QStringLiteral("Text4"))->text(), logPath_);
    QCOMPARE(h.window.LogPath(), logPath_);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#7 / 25"));
    for (int k = 0; k < korvan::kChannelCount; ++k) QCOMPARE(h.Value(k)->text(), before[k]);
    QCOMPARE(h.window.OpenFolder(), dir_.path());
  }

  void droppedLogOpens() {
    Harness h;
    // Before any open, the folder a dialog starts in is the home folder.
    QCOMPARE(h.window.OpenFolder(), QDir::homePath());
    const QString other = dir_.filePath(QStringLiteral("notes.txt"));
    // A file whose suffix is not a log's is refused, as are two files at once and a remote URL;
    // only a single local log is taken.
    QVERIFY(WriteLog(other, "x"));
    QVERIFY(!DragAccepted(h.window, Urls({other}).get()));
    QVERIFY(!DragAccepted(h.window, Urls({logPath_, logPath_}).get()));
    QVERIFY(!DragAccepted(h.window, Urls({QStringLiteral("https://example.org/pass.kss")}).get()));
    const auto log = Urls({logPath_});
    QVERIFY(DragAccepted(h.window, log.get()));

    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, log.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&h.window, &drop);
    QVERIFY(drop.isAccepted());
    // The drop starts a pass; its frames arrive through the event loop, hence the wait.
    QTRY_COMPARE(h.state.Frames.FrameCount(), 25);
    QCOMPARE(h.Find<QLineEdit>(QStringLiteral("Text4"))->text(), logPath_);
    QCOMPARE(h.window.OpenFolder(), dir_.path());
  }

  // A drop is always a copy, whatever the source proposes: a file manager that honoured a
  // move would delete the log. A source that offers no copy is refused. Raw KISS logs (.kiss,
  // the window's own recordings) are taken as File > Open takes them.
  void dropIsACopyAndTakesRawKiss_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("offered");  // Qt::DropActions
    QTest::addColumn<int>("proposed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("move proposed, copy offered")
        << "moved.kss" << int(Qt::MoveAction | Qt::CopyAction) << int(Qt::MoveAction) << true;
    QTest::newRow("move only") << "moved.kss" << int(Qt::MoveAction) << int(Qt::MoveAction) << false;
    QTest::newRow("link proposed") << "linked.kss" << int(Qt::LinkAction | Qt::CopyAction) << int(Qt::LinkAction)
                                   << true;
    QTest::newRow("raw KISS recording") << "recording.kiss" << int(Qt::CopyAction) << int(Qt::CopyAction) << true;
    QTest::newRow("upper-case suffix") << "PASS.KISS" << int(Qt::CopyAction) << int(Qt::CopyAction) << true;
  }
  void dropIsACopyAndTakesRawKiss() {
    QFETCH(QString, name);
    QFETCH(int, offered);
    QFETCH(int, proposed);
    QFETCH(bool, accepted);
    const QString path = dir_.filePath(name);
    // Rows reuse a name ("moved.kss"), and QFile::copy fails where the target exists, so an
    // existing file also passes.
    QVERIFY(QFile::copy(logPath_, path) || QFile::exists(path));
    Harness h;
    const auto mime = Urls({path});
    const auto actions = Qt::DropActions(offered);
    QDragEnterEvent enter(QPoint(5, 5), actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // The source's proposal; where the drop is accepted, the window replaces it with a copy.
    enter.setDropAction(Qt::DropAction(proposed));
    QApplication::sendEvent(&h.window, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    if (accepted) QCOMPARE(enter.dropAction(), Qt::CopyAction);

    QDropEvent drop(QPointF(5, 5), actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::DropAction(proposed));
    QApplication::sendEvent(&h.window, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    if (!accepted) return;
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QTRY_COMPARE(h.window.LogPath(), path);
    QVERIFY(h.WaitForPass());
    QVERIFY(h.state.Frames.FrameCount() > 0);
    // The dropped log must still exist: a drop taken as a copy never removes its source.
    QVERIFY(QFile::exists(path));
  }

  void dropRefusedDuringPass() {
    std::string bytes;
    // 3000 frames make the pass long enough for the drag below to arrive while it still runs.
    for (int n = 1; n <= 3000; ++n) bytes += korvan::encoder::TelemetryFrame(RawOf(n));
    const QString longLog = dir_.filePath(QStringLiteral("long.kss"));
    QVERIFY(WriteLog(longLog, bytes));
    Harness h;
    const auto log = Urls({logPath_});
    bool accepted = true;
    // Fired by the event loop Open waits in, so the drag and drop reach the window during the
    // pass.
    QTimer::singleShot(0, &h.window, [&] {
      accepted = DragAccepted(h.window, log.get());
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, log.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&h.window, &drop);
    });
    h.Open(longLog);
    QVERIFY(!accepted);
    // Gives a drop that was wrongly taken a moment to start its own pass before the log is
    // checked.
    QTest::qWait(20);
    QCOMPARE(h.state.Frames.FrameCount(), 3000);
    QCOMPARE(h.window.LogPath(), longLog);
  }

  void emptyPassSaysWhatHappened_data() {
    QTest::addColumn<int>("others");
    QTest::addColumn<QString>("said");
    QTest::newRow("one") << 1 << "No telemetry frames of KORVAN-1 in quiet.kss (1 frame from other stations)";
    QTest::newRow("grouped thousands")
        << 1234 << "No telemetry frames of KORVAN-1 in quiet.kss (1 234 frames from other stations)";
  }
  void emptyPassSaysWhatHappened() {
    QFETCH(int, others);
    QFETCH(QString, said);
    namespace enc = korvan::encoder;
    std::string bytes = enc::BulletinFrame("LSTAT", "only a bulletin");
    // Frames from another station and a bulletin only, so the pass stores no telemetry.
    for (int i = 0; i < others; ++i) bytes += enc::StationFrame("CQ", "DL1XYZ", 3, "hello");
    QTemporaryDir dir;
    const QString quiet = dir.filePath(QStringLiteral("quiet.kss"));
    QVERIFY(WriteLog(quiet, bytes));
    Harness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    h.Open(quiet);
    korvan::ui::TelemetryChart* chart = h.Chart();
    QCOMPARE(chart->EmptyText(), said);
    auto* note = chart->findChild<QLabel*>(QStringLiteral("emptyNote"));
    QVERIFY(note->isVisible());
    // Drawn in the middle, and nothing else but the background: no grid, no axis.
    QCoreApplication::processEvents();
    const QImage image = chart->grab().toImage();
    // The plot area mapped to widget pixels and clipped to the grab, so the scan below never reads
    // outside the image.
    const QRect plot =
        chart->mapFromScene(chart->chart()->mapToScene(chart->chart()->plotArea())).boundingRect() & image.rect();
    QVERIFY(plot.width() > image.width() / 2 && plot.height() > image.height() / 2);
    // Sampled 3 pixels in from the corner; every pixel of another colour counts as ink, and ink is
    // the rectangle bounding them all.
    const QColor background = image.pixelColor(plot.topLeft() + QPoint(3, 3));
    QRect ink;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
      for (int x = plot.left(); x <= plot.right(); ++x) {
        if (image.pixelColor(x, y) != background) ink |= QRect(x, y, 1, 1);
      }
    }
    QVERIFY(!ink.isEmpty());
    // The ink's centre must lie within 10 pixels of the image's centre on both axes.
    QVERIFY2(
        std::abs(ink.center().x() - image.width() / 2) < 10 && std::abs(ink.center().y() - image.height() / 2) < 10,
        qPrintable(QStringLiteral("ink at %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    QVERIFY(ink.height() < 30);  // one line of text

    // The same note widget is reused, so a log with frames has to hide it and clear the text.
    h.Open(logPath_);  // a log with frames draws its chart again
    QVERIFY(!note->isVisible());
    QCOMPARE(chart->EmptyText(), QString());
  }

  void openDialogStartsInLastFolderWithReadableColumns() {
    QTemporaryDir dir;
    QVERIFY(WriteLog(dir.filePath(QStringLiteral("a-log-with-a-rather-long-name-of-a-pass.kss")), "x"));
    const korvan::ui::PathChooser chooser = korvan::ui::DialogPathChooser([&dir] { return dir.path(); });
    QString folder;
    // Each needed width starts above its shown one, so the checks fail if the dialog or its tree
    // view is never found.
    int sizeShown = 0, sizeNeeded = 1, dateShown = 0, dateNeeded = 1;
    // Runs once the chooser's modal dialog is up: it reads the start folder and the widths of the
    // size column (1) and the date column (3) for the first listed file, then rejects the dialog.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      folder = dialog->directory().absolutePath();
      if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) > 0);
        QCoreApplication::processEvents();
        const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
        auto needed = [&](int column) {
          const QString text = view->model()->index(first.row(), column, first.parent()).data().toString();
          return view->fontMetrics().horizontalAdvance(text);
        };
        sizeShown = view->header()->sectionSize(1);
        sizeNeeded = needed(1);
        dateShown = view->header()->sectionSize(3);
        dateNeeded = needed(3);
      }
      dialog->reject();
    });
    // A rejected dialog makes the chooser answer an empty path.
    QCOMPARE(chooser(nullptr), QString());
    QCOMPARE(folder, QDir(dir.path()).absolutePath());
    QVERIFY2(sizeShown >= sizeNeeded, qPrintable(QStringLiteral("%1 < %2").arg(sizeShown).arg(sizeNeeded)));
    QVERIFY2(dateShown >= dateNeeded, qPrintable(QStringLiteral("%1 < %2").arg(dateShown).arg(dateNeeded)));
  }
};

QTEST_MAIN(WindowInputTest)
#include "window_input_test.moc"
