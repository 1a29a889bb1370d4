#include "ui/main_window/go_to_frame.h"

#include <QTest>
#include <string>
#include <vector>

class GoToFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void findFrame_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("error");  // a part of it
    QTest::newRow("number") << "3" << 3 << "";
    QTest::newRow("with hash and blanks") << "  #6 " << 6 << "";
    QTest::newRow("first frame") << "1" << 1 << "";
    QTest::newRow("zero") << "0" << 0 << "#1 to #6";
    QTest::newRow("beyond the last") << "7" << 0 << "no frame #7";
    QTest::newRow("far beyond int") << "99999999999999999999" << 0 << "#1 to #6";
    QTest::newRow("exact time, first of two") << "09:26:45" << 3 << "";
    QTest::newRow("hours and minutes") << "9:27" << 5 << "";
    QTest::newRow("between stamps: the next") << "09:26:50" << 5 << "";
    QTest::newRow("before every stamp") << "00:00" << 2 << "";
    QTest::newRow("after every stamp") << "23:59:59" << 0 << "23:59:59 or later";
    QTest::newRow("no such hour") << "25:00" << 0 << "neither";
    QTest::newRow("words") << "frame three" << 0 << "neither";
  }
  void findFrame() {
    QFETCH(QString, text);
    QFETCH(int, frame);
    QFETCH(QString, error);
    // Frame 1 has no time yet; frame 6's text is not a clock.
    const std::vector<std::string> times{"", "09:26:25", "09:26:45", "09:26:45", "09:27:05", "\xB0:27:25"};
    const korvan::ui::FrameChoice choice = korvan::ui::FindFrame(
        text, 6, [&times](int n) { return std::string_view(times[static_cast<std::size_t>(n) - 1]); });
    QCOMPARE(choice.frame, frame);
    QVERIFY2(choice.error.contains(error, Qt::CaseInsensitive), qPrintable(choice.error));
    QCOMPARE(choice.error.isEmpty(), error.isEmpty());
  }

  void nothingStored() {
    const korvan::ui::FrameChoice choice =
        korvan::ui::FindFrame(QStringLiteral("1"), 0, [](int) { return std::string_view(); });
    QCOMPARE(choice.frame, 0);
    QVERIFY(!choice.error.isEmpty());
  }
};

QTEST_MAIN(GoToFrameTest)
#include "go_to_frame_test.moc"
