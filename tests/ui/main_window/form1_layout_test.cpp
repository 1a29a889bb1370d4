// The main window as built: title, size, menus, where every control sits, fonts and colours.

#include <QAction>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "decode/telemetry.h"
#include "tests/ui/test_kiss_server.h"
#include "tests/ui/window_harness.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/common/twips.h"
#include "ui/main_window/form1.h"

using korvan::ui::ConnectRequest;
using korvan::ui::TwipsRect;
using korvan::uitest::WindowHarness;

namespace {

const QColor kWhite(255, 255, 255);

// The recording's path and Exit lie inside the scroll area's view, above the status bar, once
// scrolled to; nothing is scrolled out of sight without a scroll bar to bring it back.
void BottomRowInside(WindowHarness& h) {
  auto* scroller = h.Find<QScrollArea>(QStringLiteral("clientScroller"));
  const QRect viewport(scroller->viewport()->mapTo(&h.window, QPoint(0, 0)), scroller->viewport()->size());
  QVERIFY(h.window.rect().contains(viewport));
  if (h.window.statusBar()->isVisible()) QVERIFY(!viewport.intersects(h.window.statusBar()->geometry()));
  for (const char* name : {"Text4", "CommandExit"}) {
    auto* widget = h.Find<QWidget>(QString::fromLatin1(name));
    // The whole widget, not only the text cursor ensureWidgetVisible keeps in view in a field.
    const QRect inClient(widget->mapTo(scroller->widget(), QPoint(0, 0)), widget->size());
    scroller->ensureVisible(inClient.center().x(), inClient.center().y(), widget->width() / 2 + 1,
                            widget->height() / 2 + 1);
    const QRect shown(widget->mapTo(&h.window, QPoint(0, 0)), widget->size());
    QVERIFY2(viewport.contains(shown), name);
  }
  for (const QScrollBar* bar : {scroller->verticalScrollBar(), scroller->horizontalScrollBar()})
    QVERIFY(bar->isVisible() || bar->value() == 0);
  QVERIFY(h.window.screen()->availableGeometry().contains(h.window.frameGeometry()));
}

}  // namespace

class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // On a screen smaller than the window (ctest runs this as form1_small_screen, on a 1024 x 600
  // screen: small_screen.json), the window stays
  // inside the available area, keeps its layout and scrolls it: Exit, at the bottom right, is
  // reached by scrolling and drawn where the window shows it.
  void smallScreenKeepsEveryControlReachable() {
    WindowHarness h;
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    const QRect available = h.window.screen()->availableGeometry();
    const QSize client = h.Find<QWidget>(QStringLiteral("client"))->size();
    if (available.height() >= client.height()) QSKIP("the screen holds the whole window");
    QVERIFY(available.contains(h.window.frameGeometry()));
    QCOMPARE(client, QSize(768, 754));  // the layout is kept
    QCOMPARE(h.window.minimumSize(), h.window.maximumSize());

    auto* scroller = h.Find<QScrollArea>(QStringLiteral("clientScroller"));
    QVERIFY(scroller->verticalScrollBar()->isVisible());
    auto* exit = h.Find<QPushButton>(QStringLiteral("CommandExit"));
    scroller->ensureWidgetVisible(exit);
    const QRect shown(exit->mapTo(&h.window, QPoint(0, 0)), exit->size());
    QVERIFY(h.window.rect().contains(shown));
    // The window's picture holds the button's own picture where the button is.
    const QImage window = h.window.grab().toImage();
    const QImage button = exit->grab().toImage();
    const qreal ratio = window.devicePixelRatio();
    QCOMPARE(window.copy(QRect(shown.topLeft() * ratio, button.size())).convertToFormat(QImage::Format_RGB32),
             button.convertToFormat(QImage::Format_RGB32));
  }

  // On every screen (ctest runs this on 1366 x 768, 1920 x 1080 and 1920 x 1080 at 150 %) the
  // frame, title bar included, lies inside the available area.
  void windowFitsTheScreen() {
    WindowHarness h;
    const QRect available = h.window.screen()->availableGeometry();
    // Fitted before its frame is known (on X11 the window manager frames a window only once it
    // is shown), the window leaves room for a title bar.
    const int titleBar = h.window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &h.window);
    QVERIFY(h.window.height() + titleBar <= available.height());
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    const QRect frame = h.window.frameGeometry();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.width())
                                                       .arg(available.height())));
  }

  // The status bar a live session brings takes its room below the client area: the bottom row
  // (the recording's path and Exit) stays where it is seen, or is reached by a scroll bar that is
  // there; nothing is scrolled away without one.
  void liveSessionKeepsTheBottomRowInside() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    korvan::uitest::TestKissServer server;
    QVERIFY(server.Listen());
    WindowHarness h;
    h.window.SetConnectChooser([&](QWidget*) {
      return std::optional<ConnectRequest>(
          ConnectRequest{QStringLiteral("127.0.0.1"), server.Port(), dir.filePath(QStringLiteral("live.kss"))});
    });
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    h.Action("MenuFileConnect")->trigger();
    QVERIFY(h.window.Presenter().LiveRunning());
    QTRY_VERIFY(h.window.statusBar()->isVisible());

    BottomRowInside(h);
    if (QTest::currentTestFailed()) return;

    // Once the session ends the bar goes, and the row is still where it is seen.
    h.Action("MenuFileDisconnect")->trigger();
    QTRY_VERIFY(h.window.statusBar()->isHidden());
    BottomRowInside(h);
  }

  void startState() {
    WindowHarness h;
    QCOMPARE(h.window.windowTitle(), QStringLiteral("KORVAN Telemetry Decoder"));
    QCOMPARE(h.window.windowIcon().availableSizes(), (QList<QSize>{QSize(48, 48), QSize(128, 128)}));
    QCOMPARE(h.Find<QWidget>(QStringLiteral("client"))->size(), QSize(768, 754));
    h.window.show();  // the fixed size is settled once the window is laid out
    QCOMPARE(h.window.minimumSize(), h.window.maximumSize());
    QVERIFY(!(h.window.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(h.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    for (int k = 0; k < korvan::kChannelCount; ++k) {
      QVERIFY(h.Value(k)->text().isEmpty());
      QVERIFY(h.Value(k)->isReadOnly());
      QCOMPARE(h.Value(k)->palette().color(QPalette::Base), kWhite);
      QVERIFY(!h.Selector(k)->isChecked());
    }
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label1_0"))->text(), QStringLiteral("RX D DISC          "));
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label2_20"))->text(), QStringLiteral("\u00B0C"));
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label2_1"))->text(), QString());
    for (int i = 0; i < 4; ++i) QVERIFY(h.Header(i)->text().isEmpty());
    QVERIFY(h.Counter()->text().isEmpty());
    QVERIFY(h.Find<QLineEdit>(QStringLiteral("Text4"))->text().isEmpty());
    QVERIFY(!h.Scroll()->isEnabled());
    QCOMPARE(h.Scroll()->minimum(), 1);
    QCOMPARE(h.Scroll()->value(), 1);
    QVERIFY(h.Caption().isEmpty());
    QCOMPARE(h.Bulletins()->Size(), 0);
    QCOMPARE(h.Chart()->RowCount(), 0);
    QVERIFY(h.Action("WriteTLMFile")->isCheckable());
    QVERIFY(h.Action("WriteTLMFile")->isChecked());
    QVERIFY(h.Action("MenuFileOpen")->isEnabled());
    QCOMPARE(h.Action("MenuFileOpen")->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(h.Action("MenuFileExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QVERIFY(h.window.LogPath().isEmpty());
  }

  void menuTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("file") << "MnuFile"
                          << "File";
    QTest::newRow("open") << "MenuFileOpen"
                          << "Open";
    QTest::newRow("exit") << "MenuFileExit"
                          << "Exit";
    QTest::newRow("settings") << "MnuSettings"
                              << "Settings";
    QTest::newRow("report switch") << "WriteTLMFile"
                                   << "Write TLM File";
    QTest::newRow("info") << "MnuInfo"
                          << "Info";
  }
  void menuTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    WindowHarness h;
    QObject* item = h.window.findChild<QObject*>(name);
    QVERIFY(item != nullptr);
    const QString shown = item->property(item->inherits("QMenu") ? "title" : "text").toString();
    QCOMPARE(QString(shown).remove(QLatin1Char('&')), text);
  }

  // Left, top, width, height in twips; labels may be wider (see textsFitTheirControls).
  void layoutFollowsTwips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("date label") << "Label4_0" << QRect(120, 120, 495, 255);
    QTest::newRow("date") << "Text3_0" << QRect(600, 120, 1815, 285);
    QTest::newRow("time label") << "time_1" << QRect(2520, 120, 495, 255);
    QTest::newRow("time") << "Text3_1" << QRect(3000, 120, 855, 285);
    QTest::newRow("leading text") << "Text3_2" << QRect(4200, 120, 3015, 285);
    QTest::newRow("source") << "Text3_3" << QRect(7560, 120, 1695, 285);
    QTest::newRow("scroll bar") << "HScroll1" << QRect(9480, 120, 975, 255);
    QTest::newRow("counter") << "Text2" << QRect(10680, 120, 735, 285);
    QTest::newRow("selector 0") << "Option1_0" << QRect(120, 600, 255, 255);
    QTest::newRow("name 0") << "Label1_0" << QRect(360, 600, 1935, 255);
    QTest::newRow("unit 19") << "Label2_19" << QRect(3240, 600 + 240 * 19, 375, 255);
    QTest::newRow("selector 20") << "Option1_20" << QRect(3960, 600, 255, 255);
    QTest::newRow("name 39") << "Label1_39" << QRect(4200, 600 + 240 * 19, 1935, 255);
    QTest::newRow("unit 40") << "Label2_40" << QRect(10920, 600, 375, 255);
    QTest::newRow("sensors failed") << "Label3" << QRect(8040, 5160, 1095, 255);
    QTest::newRow("chart frame") << "Frame1" << QRect(120, 5760, 11295, 4215);
    QTest::newRow("chart in frame") << "MSChart1" << QRect(120, 240, 11055, 3855);
    QTest::newRow("bulletins") << "RichTextBox1" << QRect(120, 10080, 9375, 735);
    QTest::newRow("path") << "Text4" << QRect(120, 10920, 8295, 285);
    QTest::newRow("exit") << "CommandExit" << QRect(10440, 10800, 975, 375);
    QTest::newRow("rule under header") << "Line2" << QRect(240, 480, 11400 - 240, 15);
    QTest::newRow("rule above chart") << "Line3" << QRect(120, 5640, 11520 - 120, 15);
  }
  void layoutFollowsTwips() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    WindowHarness h;
    auto* widget = h.Find<QWidget>(name);
    const QRect expected = TwipsRect(twips.x(), twips.y(), twips.width(), twips.height());
    QCOMPARE(widget->pos(), expected.topLeft());
    QCOMPARE(widget->height(), expected.height());
    if (qobject_cast<QLabel*>(widget) != nullptr) {
      QVERIFY(widget->width() >= expected.width());
    } else {
      QCOMPARE(widget->width(), expected.width());
    }
  }

  void gridRowsFollowChannelNumber() {
    WindowHarness h;
    const int valueLeft[] = {2400, 6240, 10080};
    for (int k = 0; k < korvan::kChannelCount; ++k) {
      const QRect expected = TwipsRect(valueLeft[k / 20], 600 + 240 * (k % 20), 735, 285);
      QCOMPARE(h.Value(k)->geometry(), expected);
      QCOMPARE(h.Selector(k)->y(), expected.y());
    }
  }

  void fontsAndColours() {
    WindowHarness h;
    const QFont font = h.Value(7)->font();
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(font.pointSizeF(), 8.25);
    QVERIFY(h.Header(0)->font().bold());
    QVERIFY(!h.Value(7)->font().bold());
    QVERIFY(h.Find<QWidget>(QStringLiteral("CommandExit"))->font().bold());
    const QFont caption = h.Find<QGroupBox>(QStringLiteral("Frame1"))->font();
    QVERIFY(caption.bold());
    QCOMPARE(caption.pointSizeF(), 9.75);
    QCOMPARE(h.Header(3)->palette().color(QPalette::Text), QColor(0, 0, 192));
    const QColor grey = h.Header(0)->palette().color(QPalette::Base);
    QVERIFY(grey != kWhite);
    for (const char* name : {"Text3_1", "Text3_2", "Text3_3", "Text2", "Text4"}) {
      QCOMPARE(h.Find<QLineEdit>(QString::fromLatin1(name))->palette().color(QPalette::Base), grey);
    }
    const QColor greyText = h.Find<QLabel>(QStringLiteral("Label3"))->palette().color(QPalette::WindowText);
    QVERIFY(greyText != h.Find<QLabel>(QStringLiteral("Label1_56"))->palette().color(QPalette::WindowText));
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label1_57"))->palette().color(QPalette::WindowText), greyText);
    QCOMPARE(h.Find<QLabel>(QStringLiteral("Label1_58"))->palette().color(QPalette::WindowText), greyText);
    QCOMPARE(h.Chart()->toolTip(), QStringLiteral("graphical value"));
  }

  // The stand-in font must not cut off any name, unit or value the window can show.
  void textsFitTheirControls() {
    WindowHarness h;
    for (QLabel* label : h.window.findChildren<QLabel*>()) {
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->objectName() + ": " + label->text()));
    }
    const auto& table = korvan::Conversions();
    for (int k = 0; k < korvan::kChannelCount; ++k) {
      QLineEdit* box = h.Value(k);
      QStyleOptionFrame option;
      option.initFrom(box);
      option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
      const int room = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).width() - 4;
      for (int raw = 0; raw < 256; ++raw) {
        const QString text = QString::fromStdString(std::string(table.Text(k, static_cast<std::uint8_t>(raw))));
        QVERIFY2(box->fontMetrics().horizontalAdvance(text) <= room,
                 qPrintable(QStringLiteral("channel %1 value %2").arg(k).arg(text)));
      }
    }
  }
};

QTEST_MAIN(Form1LayoutTest)
#include "form1_layout_test.moc"
