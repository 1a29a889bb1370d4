#include "ui/common/frame_text.h"

#include <QTest>
#include <string>

#include "decode/cp1252.h"

using korvan::ui::FrameLines;
using korvan::ui::FrameText;

namespace {

std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

class FrameTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Every byte maps as the code page's UTF-8 form does, NUL and the five undefined bytes included.
  void everyByteIsOneCharacterOfTheCodePage() {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const QString expected = QString::fromStdString(korvan::Cp1252ToUtf8(all));
    QCOMPARE(expected.size(), 256);
    QCOMPARE(FrameText(all), expected);
    QCOMPARE(FrameText({}), QString());
    // Apart from its line ends, a text of lines maps the same way.
    std::string noCr = all;
    noCr.erase(noCr.begin() + '\r');
    QCOMPARE(FrameLines(noCr), FrameText(noCr));
  }

  void lineEndsBecomeOneLineFeedEach_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("lines");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << "a\nb";
    QTest::newRow("lone CR") << QByteArray("a\rb") << "a\nb";
    QTest::newRow("LF stays") << QByteArray("a\nb") << "a\nb";
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << "a\n\nb";
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << "a\n\nb";
    QTest::newRow("CR last") << QByteArray("a\r") << "a\n";
    QTest::newRow("CR LF twice") << QByteArray("\r\n\r\n") << "\n\n";
    QTest::newRow("high bytes around a CR") << QByteArray("\x80\r\x9D") << QStringLiteral("\u20AC\n\u009D");
    QTest::newRow("NUL stays a character")
        << QByteArray("a\0\r\nb", 5) << QString(QStringLiteral("a_\nb")).replace(1, 1, QChar(0));
  }
  void lineEndsBecomeOneLineFeedEach() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, lines);
    QCOMPARE(FrameLines(View(bytes)), lines);
  }
};

QTEST_GUILESS_MAIN(FrameTextTest)
#include "frame_text_test.moc"
