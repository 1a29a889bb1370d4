// The main window at work: File > Open and the pass it runs, browsing, selectors, the
// bulletin view, the report switch, and failures.

#include "ui/main_window/form1.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "decode/telemetry.h"
#include "decode/value_text.h"
#include "report/telemetry_report.h"
#include "tests/ui/test_logs.h"
#include "tests/ui/window_harness.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/main_window/form2.h"

using namespace korvan::uitest;

namespace {

// The highlight that marks the selected channel's value box. PaleYellowBoxes compares each box's
// Base palette colour to it exactly, so the window's highlight colour and this value must stay
// equal.
const QColor kPaleYellow(255, 255, 192);

// The window with File > Open driven through the harness's chooser.
struct Harness : WindowHarness {
  // File > Open with the dialog answering path.
  void Open(const QString& path) {
    // chosenPath is what the harness's file chooser answers when File > Open is triggered. An
    // empty path is how cancelledOpenResetsOnlyLabelsBoxesAndPath plays a cancelled dialog.
    chosenPath = path;
    Action("MenuFileOpen")->trigger();
    // A failing QVERIFY here returns only from Open, not from the test that called it. The test is
    // still marked failed, but its own following checks run on.
    QVERIFY(WaitForPass());
  }
  QStringList ValueTexts() {
    QStringList texts;
    // Channel order from 0 up to kChannelCount - 1, so a list index is the channel number;
    // cancelledOpenResetsOnlyLabelsBoxesAndPath indexes its snapshot this way.
    for (int k = 0; k < korvan::kChannelCount; ++k) texts << Value(k)->text();
    return texts;
  }
  QList<int> PaleYellowBoxes() {
    // The tests expect exactly one entry, the selected channel. Two entries would mean the
    // highlight moved without leaving the old box.
    QList<int> found;
    for (int k = 0; k < korvan::kChannelCount; ++k) {
      if (Value(k)->palette().color(QPalette::Base) == kPaleYellow) found << k;
    }
    return found;
  }
};

QString ExpectedValue(const Raw& raw, int k) {
  // Runs the raw byte of channel k through ConvertRaw and then ValueText, the same two steps the
  // window's boxes are compared against.
  return QString::fromStdString(korvan::ValueText(korvan::ConvertRaw(k, raw[static_cast<std::size_t>(k)])));
}

// Counts report blocks by their separator line: CR LF, 72 dashes, CR LF. A report of five frames
// thus counts 5.
int CountReportBlocks(const QString& path) {
  QFile file(path);
  // An unreadable or missing report gives -1, which no expected count of zero or more can equal.
  if (!file.open(QIODevice::ReadOnly)) return -1;
  return static_cast<int>(file.readAll().count(QByteArray("\r\n") + QByteArray(72, '-') + QByteArray("\r\n")));
}

}  // namespace

// Each test builds its own Harness, so window state never carries from one test to the next. Only
// the five-frame log written in initTestCase is shared.
class Form1Test : public QObject {
  Q_OBJECT

 private:
  // Logs, their .tlm reports, which the window writes beside each log, and the CSV all live here.
  // folder.kss and pass.tlm are made here by one test and are seen by later ones.
  QTemporaryDir dir_;
  // The frames and times the five-frame log was built from, kept to check the decoded values and
  // chart labels against.
  SmallLog five_;
  QString fivePath_;

  QString Write(const QString& name, const std::string& bytes) {
    const QString path = dir_.filePath(name);
    // qFatal ends the whole run, since any test would otherwise compare against a log that was
    // never written.
    if (!WriteLog(path, bytes)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  // A log long enough to be decoded in many slices, the report on: every record reopens it.
  QString LongLog(const QString& name, int frames) {
    // One bulletin, then telemetry frames 1..frames with no time frame between them, so none of
    // these frames has a time.
    std::string bytes = korvan::encoder::BulletinFrame("LSTAT", "Long pass");
    for (int n = 1; n <= frames; ++n) bytes += korvan::encoder::TelemetryFrame(RawOf(n));
    return Write(name, bytes);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    five_ = MakeSmallLog(5);
    // Written once and opened by many tests, which only read it.
    fivePath_ = Write(QStringLiteral("five.kss"), five_.bytes);
  }

  void passShowsFirstFrame() {
    Harness h;
    h.Open(fivePath_);
    QVERIFY(h.errors.isEmpty());
    QCOMPARE(h.window.LogPath(), fivePath_);
    QCOMPARE(h.Find<QLineEdit>(QStringLiteral("Text4"))->text(), fivePath_);
    // The store holds all five frames after the pass, while the view stays on the first of them.
    QCOMPARE(h.state.Frames.FrameCount(), 5);
    for (int k = 0; k < korvan::kChannelCount; ++k) QCOMPARE(h.Value(k)->text(), ExpectedValue(five_.frames[0], k));
    QCOMPARE(h.Counter()->text(), QStringLiteral("#1 / 5"));
    QVERIFY(h.Scroll()->isEnabled());
    // Browsing is 1-based: position n shows frame n, and there is no position 0 while frames
    // exist.
    QCOMPARE(h.Scroll()->minimum(), 1);
    QCOMPARE(h.Scroll()->maximum(), 5);
    QCOMPARE(h.Scroll()->value(), 1);
    // Frame 1 came before any time frame: neither its time nor its date is known.
    QCOMPARE(h.Header(1)->text(), QString());
    QCOMPARE(h.Header(0)->text(), QString());
    // Header(2) shows the time frame's leading text and Header(3) the source of the station seen,
    // as handlersRunBetweenFrames also reads it.
    QCOMPARE(h.Header(2)->text(), QStringLiteral("KORVAN-1 clock Time is Tue Mar"));
    QCOMPARE(h.Header(3)->text(), QStringLiteral("DL1XYZ-3"));
    QCOMPARE(h.Bulletins()->Text(), QStringLiteral("First bulletin\nSecond bulletin\n"));
    QVERIFY(h.Selector(0)->isChecked());
    // Channel 0 is selected by default, so its box alone is highlighted and its caption is shown.
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{0});
    QCOMPARE(h.Caption(), QStringLiteral(" Channel #0   RX D DISC             Unit: kHz "));
    QCOMPARE(h.Chart()->RowCount(), 5);
    // The wait cursor shown during the pass must be gone once it ends.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  void scrollShowsStoredFrame_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("time");
    QTest::newRow("second of five") << 2 << "#2 / 5"
                                    << "12:00:05";
    QTest::newRow("last of five") << 5 << "#5 / 5"
                                  << "12:00:35";
    QTest::newRow("back to first") << 1 << "#1 / 5"
                                   << "";
  }
  void scrollShowsStoredFrame() {
    QFETCH(int, position);
    QFETCH(QString, counter);
    QFETCH(QString, time);
    Harness h;
    h.Open(fivePath_);
    // QScrollBar emits no change when set to the value it already has, so the test moves away to 3
    // first and then back to 1.
    if (position == 1) h.Scroll()->setValue(3);  // so that moving to 1 is a change
    h.Scroll()->setValue(position);
    QCOMPARE(h.Counter()->text(), counter);
    QCOMPARE(h.Header(1)->text(), time);
    // Frame 1 came before the log's first time frame: no date is known for it.
    QCOMPARE(h.Header(0)->text(), position == 1 ? QString() : QStringLiteral("Tue Mar 21, 2006"));
    // Position is 1-based, the frames vector 0-based: position 2 reads frames[1].
    const Raw& raw = five_.frames[static_cast<std::size_t>(position) - 1];
    for (int k = 0; k < korvan::kChannelCount; ++k) QCOMPARE(h.Value(k)->text(), ExpectedValue(raw, k));
  }

  void selectorClick_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("caption");
    QTest::newRow("with unit") << 0 << " Channel #0   RX D DISC             Unit: kHz ";
    // A channel without a unit shows "(counts)" where others show "Unit:".
    QTest::newRow("counts") << 1 << " Channel #1   RX D S-Meter          (counts) ";
    QTest::newRow("degrees, column 2") << 20 << " Channel #20   RX Temp               Unit: \u00B0C ";
    QTest::newRow("last channel") << 58 << " Channel #58   S Band TX Output      Unit: W ";
  }
  void selectorClick() {
    QFETCH(int, channel);
    QFETCH(QString, caption);
    Harness h;
    h.Open(fivePath_);
    // Selecting 33 first makes the later selection move the highlight instead of finding it
    // already on channel 0.
    h.Selector(33)->click();  // some other channel first, so the colouring has to move
    // A real mouse press at the button's centre, so the test covers the mouse path and not just
    // click().
    QTest::mouseClick(h.Selector(channel), Qt::LeftButton, {}, h.Selector(channel)->rect().center());
    QVERIFY(h.Selector(channel)->isChecked());
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{channel});
    QCOMPARE(h.Caption(), caption);
    // The selectors behave as one exclusive group: only the clicked channel stays checked.
    for (int k = 0; k < korvan::kChannelCount; ++k) QCOMPARE(h.Selector(k)->isChecked(), k == channel);
  }

  void selectorBeforeAnyPassCaptionsEmptyChart() {
    Harness h;
    // With no pass run the chart is empty, but selection, highlight and caption already work.
    h.Selector(1)->click();
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{1});
    QCOMPARE(h.Caption(), QStringLiteral(" Channel #1   RX D S-Meter          (counts) "));
    QCOMPARE(h.Chart()->RowCount(), 0);
  }

  void chartRowsMatchStore_data() {
    QTest::addColumn<int>("channel");
    QTest::newRow("channel 0") << 0;
    QTest::newRow("channel 11") << 11;
    QTest::newRow("channel 57") << 57;
  }
  void chartRowsMatchStore() {
    QFETCH(int, channel);
    Harness h;
    h.Open(fivePath_);
    if (channel != 0) h.Selector(channel)->click();
    // The chart has one row per stored frame and follows whichever channel is selected.
    const int count = h.state.Frames.FrameCount();
    QCOMPARE(h.Chart()->RowCount(), count);
    QCOMPARE(h.Chart()->Series()->count(), count);
    for (int n = 1; n <= count; ++n) {
      const QPointF point = h.Chart()->Series()->at(n - 1);
      QCOMPARE(point.x(), static_cast<double>(n));
      // The y value is the already converted value in the store, not the raw byte.
      QCOMPARE(point.y(), static_cast<double>(h.state.Frames(n).values[static_cast<std::size_t>(channel)]));
      // Each row's label is the time of the time frame that came before that frame in the log.
      QCOMPARE(h.Chart()->RowLabel(n), QString::fromStdString(five_.times[static_cast<std::size_t>(n) - 1]));
    }
  }

  // A pass over midnight: the chart's hover text, labels and CSV take the date from each
  // frame's satellite time, and a frame whose clock named no real date has none.
  void chartDatesFromTheSatelliteClock() {
    namespace enc = korvan::encoder;
    // No clock has come yet, so frame 1 has neither time nor date.
    std::string bytes = enc::TelemetryFrame(RawOf(1));  // before any clock
    // Frame numbers follow: 2–3 at 23:59:40 on May 3, 4–5 at midnight on May 4, 6 under Feb 30,
    // which is no real date, and 7–10 at 00:00:40 on May 4. The total with frame 1 is ten.
    const struct {
      const char* date;
      const char* time;
      int frames;
    } clocks[] = {{"Mon May 03", "23:59:40", 2},
                  {"Tue May 04", "00:00:00", 2},
                  {"Tue Feb 30", "00:00:20", 1},
                  {"Tue May 04", "00:00:40", 4}};
    // Starts at 1 because frame 1 is already written, so ++n numbers the frames 2..10 and RawOf(n)
    // matches TipText(n).
    int n = 1;
    for (const auto& clock : clocks) {
      bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", clock.date, clock.time, "2027"));
      for (int i = 0; i < clock.frames; ++i) bytes += enc::TelemetryFrame(RawOf(++n));
    }
    Harness h;
    h.Open(Write(QStringLiteral("midnight.kss"), bytes));
    QVERIFY(h.errors.isEmpty());
    korvan::ui::TelemetryChart* chart = h.Chart();
    QCOMPARE(chart->RowCount(), 10);
    auto tip = [](int frame, const QString& time) {
      // The hover text is the frame number, its time or "(no time)", then channel 0's value with
      // its unit.
      return QStringLiteral("Frame #%1   %2   %3 kHz").arg(frame).arg(time, ExpectedValue(RawOf(frame), 0));
    };
    QCOMPARE(chart->TipText(1), tip(1, QStringLiteral("(no time)")));
    QCOMPARE(chart->TipText(3), tip(3, QStringLiteral("2027-05-03 23:59:40")));
    QCOMPARE(chart->TipText(4), tip(4, QStringLiteral("2027-05-04 00:00:00")));
    // Frame 6's clock named Feb 30, so it shows a time but no date.
    QCOMPARE(chart->TipText(6), tip(6, QStringLiteral("00:00:20")));
    // In these expectations a date is printed on ticks #2 and #4 only; ticks #6 to #10 show time
    // and frame without it.
    QCOMPARE(chart->TickLabels(), (QStringList{"23:59:40<br>#2<br>2027-05-03", "00:00:00<br>#4<br>2027-05-04",
                                               "00:00:20<br>#6", "00:00:40<br>#8", "00:00:40<br>#10"}));
    // Another channel keeps the dates; a view within May 4 has none.
    h.Selector(38)->click();
    QCOMPARE(chart->TipText(2).left(32), QStringLiteral("Frame #2   2027-05-03 23:59:40  "));
    // The view from 5.5 to 10.5 takes in frames 6 to 10, each with its own tick.
    chart->SetView(5.5, 10.5);
    QCOMPARE(chart->TickLabels(),
             (QStringList{"00:00:20<br>#6", "00:00:40<br>#7", "00:00:40<br>#8", "00:00:40<br>#9", "00:00:40<br>#10"}));
    const QString csv = dir_.filePath(QStringLiteral("midnight.csv"));
    QVERIFY(chart->SaveCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Lines end in CR LF, so the text is split on that pair.
    const QStringList rows = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(rows.size(), 7);
    // Frame 6 has a time but an empty date column, because its clock named no real date.
    QCOMPARE(rows[1].section(QLatin1Char(','), 0, 2), QStringLiteral("6,00:00:20,"));
    // rows[1] is frame 6 and rows[2] frame 7, so the CSV follows the view set above rather than
    // all ten frames.
    QCOMPARE(rows[2].section(QLatin1Char(','), 0, 2), QStringLiteral("7,00:00:40,2027-05-04T00:00:40Z"));
  }

  void cancelledOpenResetsOnlyLabelsBoxesAndPath() {
    Harness h;
    h.Open(fivePath_);
    h.Scroll()->setValue(3);
    // The labels are scribbled so that the test can tell a reset from a value that was simply
    // never changed.
    h.Find<QLabel>(QStringLiteral("Label1_5"))->setText(QStringLiteral("scribbled"));
    h.Find<QLabel>(QStringLiteral("Label2_0"))->setText(QStringLiteral("scribbled"));
    const QStringList valuesBefore = h.ValueTexts();
    QStringList headerBefore;
    for (int i = 0; i < 4; ++i) headerBefore << h.Header(i)->text();
    const QString bulletinsBefore = h.Bulletins()->Text();

    // An empty path is the chooser's cancel.
    h.Open(QString());

    QVERIFY(h.window.LogPath().isEmpty());
    QVERIFY(h.Find<QLineEdit>(QStringLiteral("Text4"))->text().isEmpty());
    // The two labels go back to their default texts.
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label1_5"))->text(), QStringLiteral("RX B S-Meter       "));
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label2_0"))->text(), QStringLiteral("kHz"));
    for (int k = 0; k < korvan::kChannelCount; ++k) {
      // Only the first four value boxes are emptied; the rest keep the frame that was shown.
      QCOMPARE(h.Value(k)->text(), k < 4 ? QString() : valuesBefore[k]);
    }
    for (int i = 0; i < 4; ++i) QCOMPARE(h.Header(i)->text(), headerBefore[i]);
    // Browsing, chart, selection and bulletins stay as they were: a cancel clears only the path,
    // the labels and those four boxes.
    QCOMPARE(h.Counter()->text(), QStringLiteral("#3 / 5"));
    QCOMPARE(h.Scroll()->value(), 3);
    QVERIFY(h.Scroll()->isEnabled());
    QCOMPARE(h.Chart()->RowCount(), 5);
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{0});
    QCOMPARE(h.Bulletins()->Text(), bulletinsBefore);
    QVERIFY(h.errors.isEmpty());
  }

  void secondLogKeepsBulletinsAndInsertsAtCaret() {
    Harness h;
    h.Open(fivePath_);
    const QString second = Write(QStringLiteral("second.kss"), MakeSmallLog(2, "Later one", "Later two").bytes);
    // The user puts the caret between the two first bulletins.
    h.Bulletins()->SetCaret(QStringLiteral("First bulletin\n").size());

    // A second pass leaves the bulletins already there in place.
    h.Open(second);

    // The new bulletins go in at the caret, after "First bulletin\n", which is position 15, not at
    // the end.
    QCOMPARE(h.Bulletins()->Text(), QStringLiteral("First bulletin\nLater one\nLater two\nSecond bulletin\n"));
    // Frames are replaced, not added to: two frames, shown from the first.
    QCOMPARE(h.state.Frames.FrameCount(), 2);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#1 / 2"));
  }

  // Positions count characters of the view, where a line break is one position.
  void appendBulletinText_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caretAfter");
    // Into an empty view, the caret ends after the six inserted characters.
    QTest::newRow("empty view") << "" << 0 << 0 << QByteArray("hello\n") << "hello\n" << 6;
    QTest::newRow("caret at end") << "one\n" << 4 << 4 << QByteArray("two\n") << "one\ntwo\n" << 8;
    QTest::newRow("caret inside") << "one\nthree\n" << 4 << 4 << QByteArray("two\n") << "one\ntwo\nthree\n" << 8;
    // Anchor 4 and caret 2 select "cd". The text is inserted at the smaller end, 2, leaving the
    // selection text in place; the caret ends at 2 + 2 = 4.
    QTest::newRow("selection is kept, not replaced") << "abcdef" << 4 << 2 << QByteArray("XY") << "abXYcdef" << 4;
    // Each CR LF and each lone CR becomes one line break, so six characters are inserted and the
    // caret ends at 6.
    QTest::newRow("CR LF and lone CR are one break each") << "" << 0 << 0 << QByteArray("a\r\nb\rc\n") << "a\nb\nc\n"
                                                          << 6;
    // Bytes above 127 are mapped one by one through the code page, and a byte it leaves undefined
    // keeps its own code; three characters and a break put the caret at 4.
    QTest::newRow("high bytes as code page characters")
        << "" << 0 << 0 << QByteArray("\x80\xB0\x81\n") << QStringLiteral("\u20AC\u00B0\u0081\n") << 4;
    QTest::newRow("line feed only") << "x" << 1 << 1 << QByteArray("\n") << "x\n" << 2;
  }
  void appendBulletinText() {
    QFETCH(QString, before);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, after);
    QFETCH(int, caretAfter);
    Harness h;
    korvan::ui::BulletinView* view = h.Bulletins();
    view->Append(before.toStdString(), Qt::black);
    // The caret is set after Flush, so the positions count the text that Append gave.
    view->Flush();
    view->SetCaret(anchor);
    // The second call with true extends from the anchor, making a selection between anchor and
    // caret.
    view->SetCaret(caret, true);

    // AppendBulletinText takes raw bytes; the line-break and code-page mapping of the rows above
    // happens on the way in.
    h.window.Presenter().AppendBulletinText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                            korvan::Rgb{200, 10, 20});

    QCOMPARE(view->Text(), after);
    QVERIFY(!view->HasSelection());
    QCOMPARE(view->Caret(), caretAfter);
    // Every inserted character has the colour, the character before the insertion does not.
    const int start = std::min(anchor, caret);
    for (int p = start; p < caretAfter; ++p) QCOMPARE(view->ColourAt(p), QColor(200, 10, 20));
    // The character just before the insertion must keep its own colour, showing the new colour did
    // not spread backwards.
    if (start > 0) QVERIFY(view->ColourAt(start - 1) != QColor(200, 10, 20));
  }

  void headerFieldsMapFrameBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("KORVAN-1") << "KORVAN-1";
    QTest::newRow("euro and degree") << QByteArray("\x80 \xB0") << QStringLiteral("\u20AC \u00B0");
    // These five bytes have no character in the code page and are shown as the control codes of
    // the same number.
    QTest::newRow("undefined bytes keep their code")
        << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("upper half") << QByteArray("\x9F\xFF") << QStringLiteral("\u0178\u00FF");
  }
  void headerFieldsMapFrameBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    Harness h;
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The same bytes go to all four header setters, so each header must show the identical mapped
    // text.
    h.window.Presenter().ShowSource(text);
    h.window.Presenter().ShowDate(text);
    h.window.Presenter().ShowTime(text);
    h.window.Presenter().ShowLeadText(text);
    for (int i = 0; i < 4; ++i) QCOMPARE(h.Header(i)->text(), shown);
  }

  void reportSwitchTogglesCheckMarkAndReport() {
    Harness h;
    const QString log = Write(QStringLiteral("switch.kss"), five_.bytes);
    const QString reportPath = dir_.filePath(QStringLiteral("switch.tlm"));
    QAction* item = h.Action("WriteTLMFile");

    // The switch starts on, so the first trigger turns it off.
    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!h.report.ReportSwitchOn());
    h.Open(log);
    // With the switch off no report is written beside the log.
    QVERIFY(!QFile::exists(reportPath));

    item->trigger();
    QVERIFY(item->isChecked());
    QVERIFY(h.report.ReportSwitchOn());
    h.Open(log);
    // The report is written as switch.tlm beside switch.kss, one block per frame, five for five.
    QCOMPARE(CountReportBlocks(reportPath), 5);
    QVERIFY(h.errors.isEmpty());
  }

  void openIsDisabledDuringPass() {
    Harness h;
    const QString other = Write(QStringLiteral("other.kss"), MakeSmallLog(2).bytes);
    bool ran = false, openEnabled = true, running = false, waitCursor = false;
    QString pathDuringPass;
    // The first PumpEvents of the pass lets this run, as a user's click would.
    QTimer::singleShot(0, &h.window, [&] {
      ran = true;
      openEnabled = h.Action("MenuFileOpen")->isEnabled();
      running = h.window.Presenter().PassRunning();
      waitCursor =
          QGuiApplication::overrideCursor() != nullptr && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
      // OpenLog during a pass must be ignored, so the path read just after is still the first
      // log's.
      h.window.OpenLog(other);  // a second pass must not start inside this one
      pathDuringPass = h.window.LogPath();
    });
    h.Open(fivePath_);
    QVERIFY(ran);
    QVERIFY(!openEnabled);
    QVERIFY(running);
    QVERIFY(waitCursor);
    // The second OpenLog changed nothing, and five frames are stored below, not two.
    QCOMPARE(pathDuringPass, fivePath_);
    QVERIFY(h.Action("MenuFileOpen")->isEnabled());
    QVERIFY(!h.window.Presenter().PassRunning());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(h.state.Frames.FrameCount(), 5);
  }

  // Browsing a log that crosses midnight, the date field shows the date of the frame shown,
  // in the time frames' own form; a frame before the first time frame has none.
  void dateFieldFollowsTheFrameShown() {
    namespace enc = korvan::encoder;
    // Before any time frame, so frame 1 gets neither date nor time.
    std::string bytes = enc::TelemetryFrame(RawOf(1));  // before any time frame
    bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Fri May 14", "23:59:50", "2027"));
    bytes += enc::TelemetryFrame(RawOf(2));
    bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Sat May 15", "00:00:10", "2027"));
    bytes += enc::TelemetryFrame(RawOf(3));
    // No telemetry follows the May 16 clock, so no frame takes that date.
    bytes += enc::TimeFrame(enc::ClockText("KORVAN-1 clock ", "Sun May 16", "00:00:10", "2027"));
    Harness h;
    h.Open(Write(QStringLiteral("midnight.kss"), bytes));
    QCOMPARE(h.Counter()->text(), QStringLiteral("#1 / 3"));
    // The latest time frame in the log does not fill in this frame's missing date.
    QCOMPARE(h.Header(0)->text(), QString());  // frame 1: not the latest time frame's date
    const QStringList dates{QStringLiteral("Sat May 15, 2027"), QStringLiteral("Fri May 14, 2027"), QString(),
                            QStringLiteral("Sat May 15, 2027")};
    const QStringList times{QStringLiteral("00:00:10"), QStringLiteral("23:59:50"), QString(),
                            QStringLiteral("00:00:10")};
    // The order 3, 2, 1, 3 checks that each field changes with the frame and, after frame 1 clears
    // it, is filled in again.
    const QList<int> frames{3, 2, 1, 3};
    for (int i = 0; i < frames.size(); ++i) {
      h.Scroll()->setValue(frames[i]);
      QCOMPARE(h.Header(0)->text(), dates[i]);
      QCOMPARE(h.Header(1)->text(), times[i]);
    }
  }

  void handlersRunBetweenFrames() {
    Harness h;
    bool ran = false, running = false;
    QString sourceSeen;
    // AtFirstProgress runs the lambda at the pass's first progress point, while frames remain to
    // decode.
    h.AtFirstProgress([&] {
      ran = true;
      running = h.window.Presenter().PassRunning();
      sourceSeen = h.Header(3)->text();  // what the user sees after the first frames
      h.Selector(9)->click();
      // The report switch starts on, so this click during the pass turns it off, as the checks
      // below expect.
      h.Action("WriteTLMFile")->trigger();
      h.Action("MnuInfo")->trigger();
    });
    // 60000 frames are enough that the pass is still running when the handlers fire.
    h.Open(LongLog(QStringLiteral("handlers.kss"), 60000));
    QVERIFY(ran);
    QVERIFY(running);
    // By the first progress point some frames are already shown, with their source.
    QCOMPARE(sourceSeen, QStringLiteral("KORVAN-1"));
    QVERIFY(!h.report.ReportSwitchOn());
    QVERIFY(!h.Action("WriteTLMFile")->isChecked());
    // The channel picked during the pass stays picked and charted when it ends.
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{9});
    QVERIFY(h.Selector(9)->isChecked());
    QVERIFY2(h.Caption().startsWith(QStringLiteral(" Channel #9 ")), qPrintable(h.Caption()));
    // The chart is complete for the channel picked mid-pass, one row per frame.
    QCOMPARE(h.Chart()->RowCount(), 60000);
    auto* info = h.window.findChild<korvan::ui::Form2*>();
    // Form2 is a separate top-level window, so it is looked for among the top-level widgets below.
    QVERIFY(info == nullptr);  // a window of its own, not a child
    bool infoShown = false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<korvan::ui::Form2*>(top) != nullptr && top->isVisible()) infoShown = true;
    }
    QVERIFY(infoShown);
  }

  // While a file pass runs, Go to Frame and Add to Archive have nothing whole to act on.
  void goToAndArchiveAreDisabledDuringPass() {
    Harness h;
    QList<bool> enabledDuringPass;
    h.AtFirstProgress([&] {
      enabledDuringPass << h.Action("MenuGoToFrame")->isEnabled() << h.Action("MenuFileAddToArchive")->isEnabled()
                        << h.window.Presenter().PassRunning();
    });
    h.Open(LongLog(QStringLiteral("actions.kss"), 60000));
    // Order: Go to Frame, Add to Archive, then whether the pass was running when they were read.
    QCOMPARE(enabledDuringPass, (QList<bool>{false, false, true}));
    QVERIFY(h.Action("MenuGoToFrame")->isEnabled());
    QVERIFY(h.Action("MenuFileAddToArchive")->isEnabled());
  }

  void exitDuringPassStopsPromptly() {
    // Long enough that Exit is clicked with frames still left, so the count stored lies strictly
    // between 0 and kFrames.
    constexpr int kFrames = 60000;  // many slices long
    const QString log = LongLog(QStringLiteral("long.kss"), kFrames);
    Harness h;
    h.window.show();
    // CommandExit is clicked from inside the pass; the window is shown first so the test can check
    // it is hidden afterwards.
    h.AtFirstProgress([&] { h.Find<QPushButton>(QStringLiteral("CommandExit"))->click(); });
    h.Open(log);
    // The pass must report itself stopped, not run on to the end.
    QVERIFY(h.window.Presenter().LastPassResult().stopped);
    QVERIFY(!h.window.isVisible());
    const int stored = h.state.Frames.FrameCount();
    QVERIFY2(stored > 0 && stored < kFrames, qPrintable(QString::number(stored)));
    // The report holds every block up to the last frame decoded, nothing half written.
    QCOMPARE(CountReportBlocks(dir_.filePath(QStringLiteral("long.tlm"))), stored);
    QVERIFY(h.errors.isEmpty());
  }

  void errorsAreShownAndWindowKeepsWorking_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("frames");
    // A folder or a missing log leaves Text4 empty; pass.tlm is read and named.
    QTest::addColumn<bool>("pathShown");  // only a log that was read is named under its frames
    QTest::newRow("missing log") << "missing.kss"
                                 << "Cannot open log file" << 0 << false;
    QTest::newRow("log is a folder") << "folder.kss"
                                     << "Cannot open log file" << 0 << false;
    // Opening pass.tlm would write the report onto the log itself; the pass still decodes its five
    // frames, but that error is shown.
    QTest::newRow("report would be the log") << "pass.tlm"
                                             << "would be the log itself" << 5 << true;
  }
  void errorsAreShownAndWindowKeepsWorking() {
    QFETCH(QString, log);
    QFETCH(QString, message);
    QFETCH(int, frames);
    QFETCH(bool, pathShown);
    // mkpath also succeeds when the folder exists, which it does on every row after the first.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.kss")));
    // Rewritten on every row, since the .tlm row's pass may have changed the file.
    Write(QStringLiteral("pass.tlm"), five_.bytes);
    Harness h;
    const QString path = dir_.filePath(log);
    h.Open(path);
    QCOMPARE(h.errors.size(), 1);
    QVERIFY2(h.errors.front().contains(message), qPrintable(h.errors.front()));
    QCOMPARE(h.state.Frames.FrameCount(), frames);
    QVERIFY(!h.window.Presenter().PassRunning());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(h.Action("MenuFileOpen")->isEnabled());
    QCOMPARE(h.Find<QLineEdit>(QStringLiteral("Text4"))->text(), pathShown ? path : QString());

    // After the failure a good log must still open with no new error.
    h.errors.clear();
    h.Open(fivePath_);
    QVERIFY(h.errors.isEmpty());
    QCOMPARE(h.Counter()->text(), QStringLiteral("#1 / 5"));
  }

  void passWithoutTelemetryShowsNoStaleRecord_data() {
    QTest::addColumn<int>("selected");
    QTest::newRow("other channel selected") << 12;
    QTest::newRow("channel 0 still selected") << 0;
  }
  void passWithoutTelemetryShowsNoStaleRecord() {
    QFETCH(int, selected);
    Harness h;
    h.Open(fivePath_);
    h.Scroll()->setValue(4);
    // The selection and position made here must not carry a stale record into the empty pass.
    h.Selector(selected)->click();
    namespace enc = korvan::encoder;
    // Only station frames and a bulletin: no telemetry reaches the store.
    const QString none = Write(QStringLiteral("none.kss"), enc::StationFrame("TLM", "N0CALL", 0, "not ours") +
                                                               enc::BulletinFrame("LSTAT", "Only a bulletin") +
                                                               enc::StationFrame("CQ", "G4ABC", 7, "x"));
    h.Open(none);
    QCOMPARE(h.state.Frames.FrameCount(), 0);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#0 / 0"));
    QVERIFY(!h.Scroll()->isEnabled());
    // With no frames the bar is disabled and rests at 1, its minimum, not 0.
    QCOMPARE(h.Scroll()->value(), 1);
    QCOMPARE(h.Scroll()->minimum(), 1);
    for (int k = 0; k < korvan::kChannelCount; ++k) QVERIFY(h.Value(k)->text().isEmpty());
    QCOMPARE(h.Chart()->RowCount(), 0);
    QCOMPARE(h.Chart()->Series()->count(), 0);
    QVERIFY(h.Chart()->TickLabels().isEmpty());
    // Whichever channel was selected before, the empty pass leaves channel 0 selected.
    QCOMPARE(h.PaleYellowBoxes(), QList<int>{0});
    QCOMPARE(h.Caption(), QStringLiteral(" Channel #0   RX D DISC             Unit: kHz "));
    // The source field shows the last station frame in the log.
    QCOMPARE(h.Header(3)->text(), QStringLiteral("G4ABC-7"));
    QVERIFY(h.Bulletins()->Text().endsWith(QStringLiteral("Only a bulletin\n")));
    QVERIFY(h.errors.isEmpty());

    // Re-enabling the scroll bar depends only on the new log having frames.
    h.Open(fivePath_);  // browsing comes back with the next log that has frames
    QVERIFY(h.Scroll()->isEnabled());
    QCOMPARE(h.Counter()->text(), QStringLiteral("#1 / 5"));
  }

  void shorterLogBringsScrollPositionDown() {
    Harness h;
    h.Open(fivePath_);
    // Position 5 does not exist in the three-frame log.
    h.Scroll()->setValue(5);
    const SmallLog three = MakeSmallLog(3);
    h.Open(Write(QStringLiteral("three.kss"), three.bytes));
    QCOMPARE(h.Scroll()->maximum(), 3);
    // The position comes down to the new maximum, and frame 3 is shown rather than frame 1.
    QCOMPARE(h.Scroll()->value(), 3);
    QCOMPARE(h.Counter()->text(), QStringLiteral("#3 / 3"));
    for (int k = 0; k < korvan::kChannelCount; ++k) QCOMPARE(h.Value(k)->text(), ExpectedValue(three.frames[2], k));
    QCOMPARE(h.Header(1)->text(), QStringLiteral("12:00:05"));
    // The chart shows the new log, not the rows it had for the same channel before.
    QCOMPARE(h.Chart()->RowCount(), 3);
    for (int n = 1; n <= 3; ++n) {
      // Points come from the new log's frames, so stale rows for channel 0 would fail here.
      QCOMPARE(h.Chart()->Series()->at(n - 1).y(), static_cast<double>(korvan::ConvertRaw(0, three.frames[n - 1][0])));
    }
  }

  void infoShowsModelessForm2() {
    Harness h;
    h.Action("MnuInfo")->trigger();
    korvan::ui::Form2* info = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<korvan::ui::Form2*>(top); form != nullptr && form->isVisible()) info = form;
    }
    QVERIFY(info != nullptr);
    // Form2 is modeless: no modal widget is active while it is shown.
    QVERIFY(!info->isModal());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // Closing the main window must also hide the Info window, which has no parent to close it.
    h.window.close();  // closing the main window closes the Info window too
    QVERIFY(!info->isVisible());
  }
};

// QTEST_MAIN supplies main with an application object for the widgets; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
