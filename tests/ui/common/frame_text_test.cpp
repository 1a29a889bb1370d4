#include "ui/common/frame_text.h"

#include <QTest>
#include <string>

#include "decode/cp1252.h"

using korvan::ui::FrameText;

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
  }
};

QTEST_GUILESS_MAIN(FrameTextTest)
#include "frame_text_test.moc"
