/*
 * Checks FindFrame, which turns typed text into a frame number out of a given count, reading each
 * frame's stamp through a callback. It returns either a frame or an error message, and every error
 * row here expects frame 0. A plain number, with or without # and blanks, selects that frame. A
 * clock time selects a frame by its text stamp, a date with a time selects the nearest frame by
 * satellite time, and a date alone selects that date's first frame.
 */
#include "ui/main_window/go_to_frame.h"

#include <QTest>
#include <optional>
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
    // Out-of-range numbers report the valid range; 7, one past the last of six, names the missing
    // frame instead, and a number too large for int still gets the range message.
    QTest::newRow("zero") << "0" << 0 << "#1 to #6";
    QTest::newRow("beyond the last") << "7" << 0 << "no frame #7";
    QTest::newRow("far beyond int") << "99999999999999999999" << 0 << "#1 to #6";
    // Frames 3 and 4 share 09:26:45, so the first wins; 9:27 means 09:27:00, first reached by
    // frame 5 at 09:27:05.
    QTest::newRow("exact time, first of two") << "09:26:45" << 3 << "";
    QTest::newRow("hours and minutes") << "9:27" << 5 << "";
    QTest::newRow("between stamps: the next") << "09:26:50" << 5 << "";
    // Frame 1's empty stamp is passed over, so the earliest time goes to frame 2.
    QTest::newRow("before every stamp") << "00:00" << 2 << "";
    QTest::newRow("after every stamp") << "23:59:59" << 0 << "23:59:59 or later";
    QTest::newRow("no such hour") << "25:00" << 0 << "neither";
    QTest::newRow("words") << "frame three" << 0 << "neither";
    QTest::newRow("a date, but the frames carry none") << "2027-05-14 09:26:45Z" << 0 << "such as 09:26:45 instead";
  }
  void findFrame() {
    QFETCH(QString, text);
    QFETCH(int, frame);
    QFETCH(QString, error);
    // Frame 1 has no time yet; frame 6's text is not a clock.
    const std::vector<std::string> times{"", "09:26:25", "09:26:45", "09:26:45", "09:27:05", "\xB0:27:25"};
    const korvan::ui::FrameChoice choice = korvan::ui::FindFrame(text, 6, [&times](int n) {
      return korvan::ui::FrameStamp{times[static_cast<std::size_t>(n) - 1], std::nullopt};
    });
    QCOMPARE(choice.frame, frame);
    QVERIFY2(choice.error.contains(error, Qt::CaseInsensitive), qPrintable(choice.error));
    // The error column holds only part of the message, matched ignoring case, and an empty one
    // means no error is allowed.
    QCOMPARE(choice.error.isEmpty(), error.isEmpty());
  }

  // A log from 09:12:45 on May 14 to 01:51:05 on May 15, a frame every 40 minutes, with
  // one frame (5) whose clock text named no date: times alone mean their first occurrence,
  // dates and times the instant, and both go to the nearest frame by satellite time.
  void findFrameAcrossMidnight_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("error");
    // Frame 23 is at 23:51:17, so 00:30 falls between it and frame 24; 08:00 is earlier than
    // 09:12:45, so it means the next day's 08:00, past the last frame, and gives 26.
    QTest::newRow("after midnight: the next day's") << "00:30" << 24 << "";
    QTest::newRow("the first morning's own time") << "09:12:45" << 1 << "";
    QTest::newRow("before the first frame: the next day's, past the end") << "08:00" << 26 << "";
    QTest::newRow("date and time") << "2027-05-15 00:30" << 24 << "";
    // Frame 6 is at 12:32:25 and frame 7 at 13:12:21, so 13:00 is 27 min 35 s from frame 6 but 12
    // min 21 s from frame 7; the offset rows below give the same instants in UTC, e.g. 08:00 at
    // -0500 is 13:00Z.
    QTest::newRow("date and time with T and seconds") << "2027-05-14T13:00:00" << 7 << "";
    // Frame 5 at 11:52:29 has no instant; frames 4 (11:12:33) and 6 (12:32:25) are both 39 min 56
    // s away, and the lower number wins.
    QTest::newRow("a frame without a date is passed over; the first of two as near")
        << "2027-05-14 11:52:29" << 4 << "";
    QTest::newRow("long before the log") << "2027-01-01 00:00" << 1 << "";
    QTest::newRow("no such date") << "2027-02-30 10:00" << 0 << "no date 2027-02-30";
    QTest::newRow("number still a number") << "5" << 5 << "";
    // Every form of a typed instant, as on the command line.
    QTest::newRow("Z") << "2027-05-14T13:00:00Z" << 7 << "";
    QTest::newRow("an offset") << "2027-05-15 02:30+02:00" << 24 << "";
    QTest::newRow("an offset without a colon") << "2027-05-14T08:00:00-0500" << 7 << "";
    // The date alone gives frame 24, that date's first, even though frame 23 lies nearer to its
    // midnight.
    QTest::newRow("a date alone: its first frame") << "2027-05-15" << 24 << "";
    QTest::newRow("a date alone before the log") << "2027-05-01" << 1 << "";
    QTest::newRow("no such zone") << "2027-05-14 13:00 CEST" << 0 << "not a time zone: 'CEST'";
    QTest::newRow("no such time") << "2027-05-14 13:61" << 0 << "no time of day 13:61:00";
  }
  void findFrameAcrossMidnight() {
    QFETCH(QString, text);
    QFETCH(int, frame);
    QFETCH(QString, error);
    const korvan::UnixSeconds start = korvan::DaysFromCivil(2027, 5, 14) * 86400 + 9 * 3600 + 12 * 60 + 45;
    std::vector<std::string> times;
    std::vector<korvan::SatelliteTime> instants;
    for (int n = 1; n <= 26; ++n) {
      const korvan::UnixSeconds t = start + (n - 1) * 2396;  // frame 24 at 00:31:13, 26 at 01:51:05
      // Only the clock part of each instant goes into the text stamp, so frame 5 still has a time
      // even without an instant.
      times.push_back(korvan::IsoTime(t).substr(11, 8));
      instants.push_back(n == 5 ? korvan::SatelliteTime() : korvan::SatelliteTime(t));
    }
    const korvan::ui::FrameChoice choice = korvan::ui::FindFrame(text, 26, [&](int n) {
      const auto i = static_cast<std::size_t>(n) - 1;
      return korvan::ui::FrameStamp{times[i], instants[i]};
    });
    QCOMPARE(choice.frame, frame);
    QVERIFY2(choice.error.contains(error, Qt::CaseInsensitive), qPrintable(choice.error));
    QCOMPARE(choice.error.isEmpty(), error.isEmpty());
  }

  void nothingStored() {
    const korvan::ui::FrameChoice choice =
        korvan::ui::FindFrame(QStringLiteral("1"), 0, [](int) { return korvan::ui::FrameStamp{}; });
    QCOMPARE(choice.frame, 0);
    QVERIFY(!choice.error.isEmpty());
  }
};

QTEST_MAIN(GoToFrameTest)
#include "go_to_frame_test.moc"
