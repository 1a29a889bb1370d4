#include "ui/main_window/bulletin_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "tests/ui/test_logs.h"
#include "tests/ui/window_harness.h"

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
// closes a text block or only a line within one.
template <class View>
QStringList Look(const View& view) {
  QStringList look;
  const QTextDocument* document = view.document();
  QTextCursor probe(const_cast<QTextDocument*>(document));
  for (int p = 1; p < document->characterCount(); ++p) {
    probe.setPosition(p);
    const QChar c = document->characterAt(p - 1);
    look << QStringLiteral("%1:%2")
                .arg(c == QChar::LineSeparator ? QChar(QChar::ParagraphSeparator) : c)
                .arg(probe.charFormat().foreground().color().name());
  }
  look << QStringLiteral("caret %1, selection %2")
              .arg(view.textCursor().position())
              .arg(view.textCursor().hasSelection());
  return look;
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
    view.setPlainText(before);
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    reference.setTextCursor(cursor);
    cursor = view.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    for (qsizetype i = 0; i < texts.size(); ++i) {
      InsertOneByOne(reference, texts[i], colours[i]);
      view.Append(texts[i], colours[i]);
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
      view.Append(line, Qt::black);
      if (i % 100 == 99) view.Flush();
    }
    view.Flush();
    QCOMPARE(view.toPlainText(), expected);
    QVERIFY(view.document()->blockCount() < 300);  // else the grouping is gone, and with it the speed
    view.selectAll();
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
  }

  void heldBackTextsAreInsertedBeforeTheUserActs() {
    BulletinView view;
    view.setPlainText(QStringLiteral("old\n"));
    view.moveCursor(QTextCursor::End);
    view.Append(QStringLiteral("new\n"), Qt::black);
    QVERIFY(view.HasPending());
    // A click that moves the caret finds the text already there.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!view.HasPending());
    QCOMPARE(view.toPlainText(), QStringLiteral("old\nnew\n"));
    // And the event loop inserts what nobody asked for.
    view.Append(QStringLiteral("later\n"), Qt::black);
    QTRY_VERIFY(!view.HasPending());
    QVERIFY(view.toPlainText().contains(QStringLiteral("later\n")));
  }

  // During a file pass the texts wait for the pass to show them, however many turns the event
  // loop takes meanwhile; input to the view still finds them inserted first.
  void heldBackDuringAPassUntilShownOrInput() {
    BulletinView view;
    view.setPlainText(QStringLiteral("old\n"));
    view.moveCursor(QTextCursor::End);
    view.SetHoldBack(true);
    view.Append(QStringLiteral("first\n"), Qt::black);
    QTest::qWait(50);
    QVERIFY(view.HasPending());
    QCOMPARE(view.toPlainText(), QStringLiteral("old\n"));
    view.Flush();  // the pass shows its progress
    QCOMPARE(view.toPlainText(), QStringLiteral("old\nfirst\n"));

    view.Append(QStringLiteral("second\n"), Qt::black);
    QTest::qWait(50);
    QVERIFY(view.HasPending());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(view.toPlainText(), QStringLiteral("old\nfirst\nsecond\n"));

    view.Append(QStringLiteral("third\n"), Qt::black);
    view.SetHoldBack(false);  // the pass ended; the click left the caret at the top
    QVERIFY(!view.HasPending());
    QCOMPARE(view.toPlainText(), QStringLiteral("third\nold\nfirst\nsecond\n"));
    view.Append(QStringLiteral("live\n"), Qt::black);  // and the event loop inserts again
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
    h.Bulletins()->setPlainText(QStringLiteral("Earlier log\n"));
    h.Bulletins()->moveCursor(QTextCursor::End);
    QString seenAtMove;
    QTimer::singleShot(0, &h.window, [&] {
      seenAtMove = h.Bulletins()->toPlainText();
      QTextCursor top = h.Bulletins()->textCursor();
      top.setPosition(0);
      h.Bulletins()->setTextCursor(top);
    });
    h.chosenPath = log;
    h.Action("MenuFileOpen")->trigger();
    QVERIFY(h.WaitForPass());

    const QString all = QStringLiteral("Earlier log\n") + bulletins.join(QString());
    QVERIFY2(all.startsWith(seenAtMove), "the user saw bulletins out of order or half inserted");
    const QString rest = all.mid(seenAtMove.size());
    QCOMPARE(h.Bulletins()->toPlainText(), rest + seenAtMove);
    QCOMPARE(h.Bulletins()->textCursor().position(), static_cast<int>(rest.size()));
  }
};

QTEST_MAIN(BulletinViewTest)
#include "bulletin_view_test.moc"
