/*
 * Checks the info window Form2 builds: a fixed-size, non-modal window without minimise or maximise
 * buttons, and five labels found by object name whose text, twips geometry and fonts must match
 * fixed values. Each slot builds its own Form2, so no state passes between them.
 */
#include "ui/main_window/form2.h"

#include <QLabel>
#include <QTest>

#include "ui/common/twips.h"

using korvan::ui::TwipsRect;

class Form2Test : public QObject {
  Q_OBJECT

 private slots:
  void window() {
    korvan::ui::Form2 info;
    QCOMPARE(info.windowTitle(), QStringLiteral(" Info"));
    QCOMPARE(info.size(), QSize(290, 130));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(info.minimumSize(), info.maximumSize());
    QVERIFY(!info.isModal());
    QVERIFY(!(info.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(info.windowFlags() & Qt::WindowMaximizeButtonHint));
    // The program's icon, at the sizes a desktop asks for.
    QCOMPARE(info.windowIcon().availableSizes(), (QList<QSize>{QSize(48, 48), QSize(128, 128)}));
  }

  void labels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Rectangles are given in twips; each label's geometry must equal what TwipsRect makes of
    // them, taken as x, y, width, height.
    QTest::addColumn<QRect>("twips");
    QTest::newRow("title") << "Label1"
                           << "KORVAN Telemetry Decoder" << QRect(360, 360, 3855, 255);
    QTest::newRow("version") << "Label2"
                             << "Version 1.0 beta    (21.03.2006)" << QRect(840, 720, 2535, 255);
    QTest::newRow("notice") << "Label3"
                            << "KORVAN decoder project" << QRect(1200, 1080, 2175, 255);
    QTest::newRow("homepage") << "Label4"
                              << "www.example.org/korvan" << QRect(960, 1440, 2775, 255);
    QTest::newRow("e-mail") << "Label5"
                            << "korvan@example.org" << QRect(1080, 1680, 2415, 255);
  }
  void labels() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    korvan::ui::Form2 info;
    auto* label = info.findChild<QLabel*>(name);
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->geometry(), TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // The text's pixel advance in the label's own font must fit the contents width, so a font or
    // size change that would clip the text fails here, naming that text.
    QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(), qPrintable(text));
  }

  void titleIsBoldAndVersionCentred() {
    korvan::ui::Form2 info;
    const QFont title = info.findChild<QLabel*>(QStringLiteral("Label1"))->font();
    QVERIFY(title.bold());
    QCOMPARE(title.pointSizeF(), 9.75);
    QVERIFY(!info.findChild<QLabel*>(QStringLiteral("Label3"))->font().bold());
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("Label2"))->alignment(), Qt::AlignCenter);
  }
};

QTEST_MAIN(Form2Test)
#include "form2_test.moc"
