#include "ui/main_window/bulletin_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "tests/ui/test_logs.h"
#include "tests/ui/window_harness.h"
#include "ui/common/look.h"
#include "ui/common/twips.h"

using korvan::ui::BulletinView;
using namespace korvan::uitest;

namespace {

// The reference: every text inserted on its own into a rich-text view, at the caret,
// coloured, caret after it.
void InsertOneByOne(QTextEdit& view, const QString& text, const QColor& colour) {
  QTextCursor cursor = view.textCursor();
  const int start = cursor.selectionStart();
  cursor.setPosition(start);
  cursor.insertText(text);
  cursor.setPosition(start);
  cursor.setPosition(start + static_cast<int>(text.size()), QTextCursor::KeepAnchor);
  QTextCharFormat format;
  format.setForeground(colour);
  cursor.mergeCharFormat(format);
  cursor.setPosition(start + static_cast<int>(text.size()));
  view.setTextCursor(cursor);
}

// Text and colour of every character, and the caret. A line end is a line end whether it
// closes a text block or only a line within one; it has no colour anyone could see.
QStringList Look(const QTextEdit& view) {
  QStringList look;
  const QTextDocument* document = view.document();
  QTextCursor probe(const_cast<QTextDocument*>(document));
  for (int p = 1; p < document->characterCount(); ++p) {
    probe.setPosition(p);
    const QChar c = document->characterAt(p - 1);
    const bool lineEnd = c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    look << (lineEnd ? QStringLiteral("line end")
                     : QStringLiteral("%1:%2").arg(c).arg(probe.charFormat().foreground().color().name()));
  }
  look << QStringLiteral("caret %1, selection %2")
              .arg(view.textCursor().position())
              .arg(view.textCursor().hasSelection());
  return look;
}

// The same of the bulletin view, which has no text document.
QStringList Look(const BulletinView& view) {
  QStringList look;
  for (qint64 p = 0; p < view.Size(); ++p) {
    const QChar c = view.Text(p, p + 1).at(0);
    look << (c == QLatin1Char('\n') ? QStringLiteral("line end")
                                    : QStringLiteral("%1:%2").arg(c).arg(view.ColourAt(p).name()));
  }
  look << QStringLiteral("caret %1, selection %2").arg(view.Caret()).arg(view.HasSelection());
  return look;
}

// Text as a black run, and the caret put at the end, as earlier bulletins would leave it.
void Fill(BulletinView& view, const QString& text) {
  view.Append(text.toStdString(), Qt::black);
  view.Flush();
}

// The rows and columns that have dark pixels: where text is drawn.
QRect Ink(const QImage& image) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

}  // namespace

class BulletinViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Held-back texts come out as if each had been inserted on its own.
  void batchEqualsOneByOne_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QColor>>("colours");
    const QColor black(0, 0, 0), red(200, 10, 20);
    QTest::newRow("empty view") << "" << 0 << 0 << QStringList{"one\n", "two\n", "three\n"}
                                << QList<QColor>{black, black, black};
    QTest::newRow("caret inside earlier text")
        << "old\nolder\n"
        << 4 << 4 << QStringList{"a\n", "\n", "b\n"} << QList<QColor>{black, black, black};
    QTest::newRow("selection dropped at its start")
        << "abcdef" << 5 << 2 << QStringList{"X", "Y"} << QList<QColor>{black, black};
    QTest::newRow("colour changes between texts")
        << "x" << 1 << 1 << QStringList{"r\n", "k\n", "r\n"} << QList<QColor>{red, black, red};
    // More lines than one text block takes, some texts of several lines, one without a line end.
    QStringList many;
    for (int i = 0; i < 150; ++i)
      many << (i % 7 == 0 ? QStringLiteral("%1\nsecond\n").arg(i) : QString::number(i) + "\n");
    many << QStringLiteral("no line end");
    QTest::newRow("many lines, caret inside earlier text") << "old\nolder\n"
                                                           << 4 << 4 << many << QList<QColor>(many.size(), black);
  }
  void batchEqualsOneByOne() {
    QFETCH(QString, before);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QStringList, texts);
    QFETCH(QList<QColor>, colours);
    QTextEdit reference;
    BulletinView view;
    reference.setPlainText(before);
    Fill(view, before);
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    reference.setTextCursor(cursor);
    view.SetCaret(anchor);
    view.SetCaret(caret, true);
    for (qsizetype i = 0; i < texts.size(); ++i) {
      InsertOneByOne(reference, texts[i], colours[i]);
      view.Append(texts[i].toStdString(), colours[i]);
    }
    view.Flush();
    QVERIFY(!view.HasPending());
    QCOMPARE(Look(view), Look(reference));
  }

  // However the lines are grouped inside, the user reads, selects and copies lines.
  void manyLinesReadAndCopyAsLines() {
    BulletinView view;
    QString expected;
    for (int i = 0; i < 300; ++i) {
      const QString line = QStringLiteral("Bulletin %1\n").arg(i);
      expected += line;
      view.Append(line.toStdString(), Qt::black);
      if (i % 100 == 99) view.Flush();
    }
    view.Flush();
    QCOMPARE(view.Text(), expected);
    QCOMPARE(view.LineCount(), 301);  // and the empty line after the last line end
    view.SelectAll();
    view.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
  }

  void heldBackTextsAreInsertedBeforeTheUserActs() {
    BulletinView view;
    Fill(view, QStringLiteral("old\n"));
    view.Append("new\n", Qt::black);
    QVERIFY(view.HasPending());
    // A click that moves the caret finds the text already there.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!view.HasPending());
    QCOMPARE(view.Text(), QStringLiteral("old\nnew\n"));
    // And the event loop inserts what nobody asked for.
    view.Append("later\n", Qt::black);
    QTRY_VERIFY(!view.HasPending());
    QVERIFY(view.Text().contains(QStringLiteral("later\n")));
  }

  // During a file pass the texts wait for the pass to show them, however many turns the event
  // loop takes meanwhile; input to the view still finds them inserted first.
  void heldBackDuringAPassUntilShownOrInput() {
    BulletinView view;
    Fill(view, QStringLiteral("old\n"));
    view.SetHoldBack(true);
    view.Append("first\n", Qt::black);
    QTest::qWait(50);
    QVERIFY(view.HasPending());
    QCOMPARE(view.Text(), QStringLiteral("old\n"));
    view.Flush();  // the pass shows its progress
    QCOMPARE(view.Text(), QStringLiteral("old\nfirst\n"));

    view.Append("second\n", Qt::black);
    QTest::qWait(50);
    QVERIFY(view.HasPending());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(view.Text(), QStringLiteral("old\nfirst\nsecond\n"));

    view.Append("third\n", Qt::black);
    view.SetHoldBack(false);  // the pass ended; the click left the caret at the top
    QVERIFY(!view.HasPending());
    QCOMPARE(view.Text(), QStringLiteral("third\nold\nfirst\nsecond\n"));
    view.Append("live\n", Qt::black);  // and the event loop inserts again
    QTRY_VERIFY(!view.HasPending());
  }

  // A pass with many bulletins, and the user moving the caret to the top while it runs:
  // everything received before the move stays where it went, the rest goes to the new caret.
  void caretMovedDuringPassTakesTheLaterBulletins() {
    namespace enc = korvan::encoder;
    std::string bytes;
    QStringList bulletins;
    for (int i = 0; i < 3000; ++i) {
      const std::string text = "Bulletin " + std::to_string(i);
      bulletins << QString::fromStdString(text) + QLatin1Char('\n');
      bytes += enc::BulletinFrame(i % 2 ? "LSTAT" : "AMSAT", text);
      bytes += enc::TelemetryFrame(RawOf(i));
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("bulletins.kss"));
    QVERIFY(WriteLog(log, bytes));
    WindowHarness h;
    h.report.SetReportSwitch(false);
    Fill(*h.Bulletins(), QStringLiteral("Earlier log\n"));
    QString seenAtMove;
    QTimer::singleShot(0, &h.window, [&] {
      seenAtMove = h.Bulletins()->Text();
      h.Bulletins()->SetCaret(0);
    });
    h.chosenPath = log;
    h.Action("MenuFileOpen")->trigger();
    QVERIFY(h.WaitForPass());

    const QString all = QStringLiteral("Earlier log\n") + bulletins.join(QString());
    QVERIFY2(all.startsWith(seenAtMove), "the user saw bulletins out of order or half inserted");
    const QString rest = all.mid(seenAtMove.size());
    QCOMPARE(h.Bulletins()->Text(), rest + seenAtMove);
    QCOMPARE(h.Bulletins()->Caret(), rest.size());
  }
  // Copied text is what the view shows: the code page's characters (its five undefined bytes as
  // the C1 controls of the same number) and every line end a line feed.
  void copyMapsBytesLikeTheScreen_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("copied");
    QTest::newRow("all") << 0 << 17 << QStringLiteral("\u20AC \u0081\u008D\u008F\u0090\u009D\nend\u00FF\nlast");
    QTest::newRow("over a line end, made backwards") << 9 << 2 << QStringLiteral("\u0081\u008D\u008F\u0090\u009D\ne");
  }
  void copyMapsBytesLikeTheScreen() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, copied);
    BulletinView view;
    view.Append("\x80 \x81\x8D\x8F\x90\x9D\r\nend\xFF\rlast", Qt::black);
    view.Flush();
    QCOMPARE(view.Size(), 17);
    view.SetCaret(anchor);
    view.SetCaret(caret, true);
    QCOMPARE(view.SelectedText(), copied);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // The context menu copies the same.
    QGuiApplication::clipboard()->clear();
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    QAction* copy = menu->findChild<QAction*>(QStringLiteral("Copy"));
    QVERIFY(copy != nullptr && copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
  }

  void contextMenuOffersCopyOfASelectionAndSelectAll() {
    BulletinView view;
    {
      std::unique_ptr<QMenu> menu(view.CreateContextMenu());
      QVERIFY(!menu->findChild<QAction*>(QStringLiteral("Copy"))->isEnabled());
      QVERIFY(!menu->findChild<QAction*>(QStringLiteral("SelectAll"))->isEnabled());
    }
    Fill(view, QStringLiteral("one\ntwo\n"));
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    QVERIFY(!menu->findChild<QAction*>(QStringLiteral("Copy"))->isEnabled());  // nothing selected
    menu->findChild<QAction*>(QStringLiteral("SelectAll"))->trigger();
    QCOMPARE(view.SelectedText(), QStringLiteral("one\ntwo\n"));
  }

  // Lines: "abc def" 0-7, "abc def" 8-15, "" 16, "abcd" 17-21; all fit, none wraps.
  void keyboardMovesTheCaret_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("anchorAfter");
    QTest::addColumn<int>("caretAfter");
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    const int ctrlShift = ctrl | shift;
    QTest::newRow("right") << 0 << 0 << int(Qt::Key_Right) << none << 1 << 1;
    QTest::newRow("left at the start") << 0 << 0 << int(Qt::Key_Left) << none << 0 << 0;
    QTest::newRow("left ends a selection at its start") << 2 << 5 << int(Qt::Key_Left) << none << 2 << 2;
    QTest::newRow("right ends a selection at its end") << 5 << 2 << int(Qt::Key_Right) << none << 5 << 5;
    QTest::newRow("shift+right selects") << 0 << 0 << int(Qt::Key_Right) << shift << 0 << 1;
    QTest::newRow("ctrl+right to the next word") << 0 << 0 << int(Qt::Key_Right) << ctrl << 4 << 4;
    QTest::newRow("ctrl+right over a line end") << 4 << 4 << int(Qt::Key_Right) << ctrl << 8 << 8;
    QTest::newRow("ctrl+left within a word") << 6 << 6 << int(Qt::Key_Left) << ctrl << 4 << 4;
    QTest::newRow("ctrl+left over a line end") << 8 << 8 << int(Qt::Key_Left) << ctrl << 4 << 4;
    QTest::newRow("home") << 5 << 5 << int(Qt::Key_Home) << none << 0 << 0;
    QTest::newRow("end") << 1 << 1 << int(Qt::Key_End) << none << 7 << 7;
    QTest::newRow("shift+end") << 9 << 9 << int(Qt::Key_End) << shift << 9 << 15;
    QTest::newRow("shift+home") << 12 << 12 << int(Qt::Key_Home) << shift << 12 << 8;
    QTest::newRow("down keeps the column") << 2 << 2 << int(Qt::Key_Down) << none << 10 << 10;
    QTest::newRow("down to an empty line") << 10 << 10 << int(Qt::Key_Down) << none << 16 << 16;
    QTest::newRow("down from an empty line") << 16 << 16 << int(Qt::Key_Down) << none << 17 << 17;
    QTest::newRow("up keeps the column") << 10 << 10 << int(Qt::Key_Up) << none << 2 << 2;
    QTest::newRow("up from the first line to the start") << 1 << 1 << int(Qt::Key_Up) << none << 0 << 0;
    QTest::newRow("down from the last line to the end") << 19 << 19 << int(Qt::Key_Down) << none << 21 << 21;
    QTest::newRow("shift+down selects") << 2 << 2 << int(Qt::Key_Down) << shift << 2 << 10;
    QTest::newRow("ctrl+home") << 12 << 12 << int(Qt::Key_Home) << ctrl << 0 << 0;
    QTest::newRow("ctrl+end") << 3 << 3 << int(Qt::Key_End) << ctrl << 21 << 21;
    QTest::newRow("ctrl+shift+end") << 3 << 3 << int(Qt::Key_End) << ctrlShift << 3 << 21;
    QTest::newRow("page down past the text") << 0 << 0 << int(Qt::Key_PageDown) << none << 21 << 21;
    QTest::newRow("shift+page up") << 19 << 19 << int(Qt::Key_PageUp) << shift << 19 << 0;
    QTest::newRow("ctrl+a") << 5 << 5 << int(Qt::Key_A) << ctrl << 0 << 21;
  }
  void keyboardMovesTheCaret() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, anchorAfter);
    QFETCH(int, caretAfter);
    BulletinView view;
    view.resize(400, 200);
    Fill(view, QStringLiteral("abc def\nabc def\n\nabcd"));
    view.SetCaret(anchor);
    view.SetCaret(caret, true);
    QTest::keyClick(&view, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(view.Caret(), caretAfter);
    QCOMPARE(view.HasSelection(), anchorAfter != caretAfter);
    if (anchorAfter != caretAfter) {
      QCOMPARE(view.SelectedText(), view.Text(std::min(anchorAfter, caretAfter), std::max(anchorAfter, caretAfter)));
    }
  }

  // Click, shift+click, drag and double-click, at the places where the characters are drawn.
  void mousePlacesTheCaretAndSelects() {
    BulletinView view;
    view.resize(400, 120);
    Fill(view, QStringLiteral("alpha beta\ngamma"));
    view.SetCaret(0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QFontMetrics metrics(view.font());
    // The margin of a plain-text view, then the characters before the wanted position.
    const auto at = [&](const QString& before, int line) {
      return QPoint(4 + metrics.horizontalAdvance(before) + 1,
                    4 + metrics.lineSpacing() * line + metrics.lineSpacing() / 2);
    };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(QStringLiteral("alpha "), 0));
    QCOMPARE(view.Caret(), 6);
    QVERIFY(!view.HasSelection());
    QTRY_VERIFY(view.hasFocus());  // the window sees a reader of the bulletins
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, at(QStringLiteral("gam"), 1));
    QCOMPARE(view.SelectedText(), QStringLiteral("beta\ngam"));

    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(QStringLiteral("al"), 0));
    QMouseEvent drag(QEvent::MouseMove, at(QStringLiteral("g"), 1),
                     view.viewport()->mapToGlobal(at(QStringLiteral("g"), 1)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(QStringLiteral("g"), 1));
    QCOMPARE(view.SelectedText(), QStringLiteral("pha beta\ng"));

    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at(QStringLiteral("alpha be"), 0));
    QCOMPARE(view.SelectedText(), QStringLiteral("beta"));
  }

  // A coloured run is drawn in its colour, next to a black one drawn black.
  void runsAreDrawnInTheirColours() {
    BulletinView view;
    view.resize(400, 80);
    QFont font = view.font();
    font.setPointSize(20);
    view.setFont(font);
    view.Append("MMMM", QColor(255, 0, 0));
    view.Append("MMMM", Qt::black);
    view.Flush();
    const QImage image = view.viewport()->grab().toImage();
    const int blackFrom = 4 + QFontMetrics(font).horizontalAdvance(QStringLiteral("MMMM"));
    int red = 0, black = 0, redInBlack = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        const bool isRed = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        if (isRed && x < blackFrom) ++red;
        if (isRed && x > blackFrom + 2) ++redInBlack;
        if (c.red() < 60 && c.green() < 60 && c.blue() < 60 && x > blackFrom) ++black;
      }
    }
    QVERIFY2(red > 20, qPrintable(QString::number(red)));
    QVERIFY2(black > 20, qPrintable(QString::number(black)));
    QCOMPARE(redInBlack, 0);
  }

  // Bulletins arriving are followed to the end; a caret the user put elsewhere is shown instead.
  // Long lines wrap to the view's width: nothing scrolls sideways.
  void viewFollowsTheCaretAndWrapsLongLines() {
    BulletinView view;
    view.resize(200, 60);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 50; ++i) view.Append(QStringLiteral("Bulletin %1\n").arg(i).toStdString(), Qt::black);
    view.Flush();
    QScrollBar* bar = view.verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 40);
    QCOMPARE(bar->value(), bar->maximum());
    view.SetCaret(0);
    QCOMPARE(bar->value(), 0);
    view.Append("next\n", Qt::black);
    view.Flush();
    QCOMPARE(bar->value(), 0);  // it went in at the top, where the caret is

    BulletinView narrow;
    narrow.resize(120, 200);
    narrow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&narrow));
    QString words;
    for (int i = 0; i < 40; ++i) words += QStringLiteral("word ");
    Fill(narrow, words);
    narrow.SetCaret(0);
    QTest::keyClick(&narrow, Qt::Key_Down);
    QVERIFY2(narrow.Caret() > 0 && narrow.Caret() < narrow.Size(), "down stays in the wrapped line");
    QTest::keyClick(&narrow, Qt::Key_End);
    QVERIFY(narrow.Caret() < narrow.Size());  // the end of its row, not of the line
    QVERIFY(!narrow.horizontalScrollBar()->isVisible());
  }
  // The view looks as a plain-text view of the window's font and size, pixel for pixel: same
  // margins, line height and wrapping, at the top and scrolled to the caret at the end.
  void drawsTextAsAPlainTextView_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("two lines") << QStringLiteral(
        "Eclipse season has begun: expect lower currents.\nThe beacon is on.\n");
    QTest::newRow("a long line wraps") << QStringLiteral(
        "Eclipse season has begun: expect lower array currents and cooler batteries all week.\n");
    QTest::newRow("more lines than fit") << QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\n");
    QTest::newRow("lines that just fit") << QStringLiteral("one\ntwo\nthree\nfour\n");
    QTest::newRow("a last line without a line end")
        << QStringLiteral("one\ntwo\nthree\nfour\nfive\nand the last line, long enough to wrap at the width");
  }
  void drawsTextAsAPlainTextView() {
    QFETCH(QString, text);
    QWidget window;
    QPlainTextEdit reference(&window);
    BulletinView view(&window);
    // The window's font, and the height the window gives the view.
    window.setFont(korvan::ui::UiFont());
    for (QAbstractScrollArea* area :
         {static_cast<QAbstractScrollArea*>(&reference), static_cast<QAbstractScrollArea*>(&view)}) {
      area->setGeometry(0, 0, 300, korvan::ui::TwipsRect(0, 0, 0, 735).height());
      area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      area->setFocusPolicy(Qt::NoFocus);  // no caret drawn
    }
    reference.setReadOnly(true);
    reference.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reference.insertPlainText(text);
    view.move(0, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    reference.ensureCursorVisible();  // as inserting in the shown view did
    Fill(view, text);
    const QImage expected = reference.viewport()->grab().toImage();
    const QImage actual = view.viewport()->grab().toImage();
    QCOMPARE(actual.size(), expected.size());
    QCOMPARE(Ink(actual), Ink(expected));
    QVERIFY2(actual == expected, "same place, but not the same pixels");
  }

  void assistiveTechnologyReadsReadOnlyText() {
    BulletinView view;
    Fill(view, QStringLiteral("one\ntwo"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("one\ntwo"));
  }
};

QTEST_MAIN(BulletinViewTest)
#include "bulletin_view_test.moc"
