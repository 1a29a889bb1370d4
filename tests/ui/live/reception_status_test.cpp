/*
 * Checks the wording ReceptionStatusText gives for the latest frame's time against a given now. It
 * also checks that ReceptionStatus refreshes its text from an injected clock while started and
 * keeps it unchanged after Stop.
 */
#include "ui/live/reception_status.h"

#include <QTest>

using korvan::ui::ReceptionStatus;
using korvan::ui::ReceptionStatusText;

class ReceptionStatusTest : public QObject {
  Q_OBJECT

 private slots:
  void textSaysWhenAndHowLongAgo_data() {
    QTest::addColumn<qint64>("latest");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("text");
    constexpr qint64 kAt = 1'797'000'000'123;
    // A latest of -1 means no frame has come yet.
    QTest::newRow("none yet") << qint64{-1} << kAt << QStringLiteral("No frame received yet");
    QTest::newRow("this second") << kAt << kAt + 999 << QStringLiteral("Last frame 2026-12-11T14:40:00.123Z, just now");
    // Ages under one second read "just now"; 65000 ms shows as 65 s, in whole seconds with no
    // conversion to minutes.
    QTest::newRow("a while ago") << kAt << kAt + 65'000
                                 << QStringLiteral("Last frame 2026-12-11T14:40:00.123Z, 65 s ago");
    // A now earlier than latest also reads "just now" rather than a negative age.
    QTest::newRow("clock set back") << kAt << kAt - 5'000
                                    << QStringLiteral("Last frame 2026-12-11T14:40:00.123Z, just now");
  }
  void textSaysWhenAndHowLongAgo() {
    QFETCH(qint64, latest);
    QFETCH(qint64, now);
    QFETCH(QString, text);
    QCOMPARE(ReceptionStatusText(latest, now), text);
  }

  // The label keeps counting while no frame comes: a pass that went quiet shows.
  void labelCountsOnWhileNothingComes() {
    qint64 now = 1'797'000'000'000;
    ReceptionStatus status;
    // The clock lambda reads now by reference, so advancing now moves the status's time without
    // any real waiting.
    status.SetClock([&now] { return now; });
    status.Start();
    QCOMPARE(status.text(), QStringLiteral("No frame received yet"));
    status.SetLatest(now);
    QVERIFY(status.text().endsWith(QStringLiteral("just now")));
    now += 3'000;
    // SetLatest is not called again, so the text must refresh on its own within three seconds.
    QTRY_VERIFY_WITH_TIMEOUT(status.text().endsWith(QStringLiteral(", 3 s ago")), 3000);
    status.Stop();
    now += 10'000;
    // After Stop, 1.2 s pass and the clock moves on 10 s, yet the text must still say 3 s ago.
    QTest::qWait(1200);
    QVERIFY(status.text().endsWith(QStringLiteral(", 3 s ago")));
  }
};

QTEST_MAIN(ReceptionStatusTest)
#include "reception_status_test.moc"
