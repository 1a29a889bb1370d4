/*
 * Checks the frame counter box. ShowCounter writes the position and count into the window's line
 * edit, shortening the text when needed and then putting the full CounterText in the tool tip. The
 * box is then grabbed as an image to confirm the text is neither cut off nor touching an edge.
 * ShortCount, which abbreviates large counts, is checked on its own.
 */
#include "ui/main_window/frame_counter.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "tests/ui/window_harness.h"
#include "ui/common/look.h"

using namespace korvan::uitest;

namespace {

// Leftmost and rightmost pixel column that differs clearly from the box's background.
std::pair<int, int> InkColumns(const QImage& image, const QColor& background) {
  // Both stay -1 when no column has ink, which the caller rejects.
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      // A pixel counts as ink when its red, green and blue differences from the background add up
      // to more than 120; the inner loop stops at the first such pixel, since one is enough to
      // mark the column.
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          120) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

}  // namespace

class FrameCounterTest : public QObject {
  Q_OBJECT

 private slots:
  // The counter box of the window, drawn: the whole text is inside it, the frame number first.
  void textFitsTheBox_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing stored") << 1 << 0 << "#0 / 0";
    QTest::newRow("short log") << 3 << 12 << "#3 / 12";
    QTest::newRow("sample") << 100 << 100 << "#100 / 100";
    // An empty expected text skips the exact comparison, so these rows check only the rules below,
    // which any shortening must keep.
    QTest::newRow("ten thousand") << 9999 << 10000 << "";
    QTest::newRow("hundred thousand") << 100000 << 100000 << "";
    QTest::newRow("just below a million") << 999999 << 1000000 << "";
    QTest::newRow("a million") << 1000000 << 1000000 << "";
  }
  void textFitsTheBox() {
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(QString, shown);
    WindowHarness h;
    QLineEdit* box = h.Counter();
    korvan::ui::ShowCounter(box, korvan::ui::UiFont(), position, count);
    if (!shown.isEmpty()) QCOMPARE(box->text(), shown);
    // With nothing stored the number is #0 whatever the position, as in the first row, where
    // position 1 gives "#0 / 0".
    const QString number = count == 0 ? QStringLiteral("#0") : QStringLiteral("#%1").arg(position);
    QVERIFY2(box->text().startsWith(number), qPrintable(box->text()));
    // After the full frame number the text either ends or goes on with a non-digit, so the number
    // never runs into further digits.
    QVERIFY(box->text() == number || !box->text().at(number.size()).isDigit());
    // The whole text is there when shortened: in the tool tip.
    if (box->text() != korvan::ui::CounterText(position, count))
      QCOMPARE(box->toolTip(), korvan::ui::CounterText(position, count));

    const QImage image = box->grab().toImage();
    const auto [first, last] = InkColumns(image, box->palette().color(QPalette::Base));
    QVERIFY(first >= 0);
    // Nothing runs into either edge, and the ink is as wide as the text: nothing was cut off.
    QVERIFY2(first > 0 && last < image.width() - 1, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
    const int textWidth = QFontMetrics(box->font()).boundingRect(box->text()).width();
    // The ink may be up to 2 px narrower than the font's bounding box.
    QVERIFY2(last - first + 1 >= textWidth - 2,
             qPrintable(QStringLiteral("ink %1 px, text %2 px").arg(last - first + 1).arg(textWidth)));
  }

  void shortCountsRoundDown_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("below a thousand") << 999 << "999";
    QTest::newRow("thousands") << 12345 << "12.3k";
    QTest::newRow("hundred thousand") << 100000 << "100k";
    // Counts round downward: 999999 gives 999k rather than 1000k or 1M, and 12345 gives 12.3k.
    QTest::newRow("never overstated") << 999999 << "999k";
    QTest::newRow("a million") << 1000000 << "1M";
    QTest::newRow("million and a bit") << 1234567 << "1.23M";
  }
  void shortCountsRoundDown() {
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(korvan::ui::ShortCount(count), text);
  }
};

QTEST_MAIN(FrameCounterTest)
#include "frame_counter_test.moc"
