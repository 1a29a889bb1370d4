/*
 * Drives AddLogToArchive the way the File menu does. A small .kss log is written, added to a new
 * SQLite archive, and then added a second time. Failure cases check the ok flag and the message
 * for a missing log path, a directory given as the archive, and a log that does not exist. The
 * last test checks the File menu action's text through the window harness.
 */
#include "ui/archive_action.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "archive/sqlite/sqlite_store.h"
#include "tests/ui/window_harness.h"
#include "tools/ax25_encoder.h"

class ArchiveActionTest : public QObject {
  Q_OBJECT

 private slots:
  void addsTheOpenLogOnceAndSaysSo() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("pass.kss"));
    std::array<std::uint8_t, 59> raw{};
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One time frame, then two identical telemetry frames; both count as new, so the message says
    // 2 and the table ends with two rows.
    const std::string bytes = korvan::encoder::TimeFrame("Time is Mon May 03 09:12:45 2027") +
                              korvan::encoder::TelemetryFrame(raw) + korvan::encoder::TelemetryFrame(raw);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();

    const QString archive = dir.filePath(QStringLiteral("history.db"));
    bool ok = false;
    QString message = korvan::ui::AddLogToArchive(archive, log, ok);
    QVERIFY2(ok, qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("2 new telemetry frames")), qPrintable(message));
    {
      // The new archive took its first log without a WAL, and is left in WAL for what comes next.
      korvan::archive::SqliteStore opened(QFile::encodeName(archive).toStdString(),
                                          {.mode = korvan::archive::OpenMode::Read});
      // The archive is reopened read-only to ask for its journal mode.
      korvan::archive::Statement mode(opened.Db(), "PRAGMA journal_mode");
      QVERIFY(mode.Step());
      QCOMPARE(mode.Text(0), std::string_view("wal"));
      QCOMPARE(opened.Db().QueryInt("SELECT count(*) FROM telemetry"), std::int64_t{2});
    }
    // No rollback journal file may be left beside the archive.
    QVERIFY(!QFile::exists(archive + QStringLiteral("-journal")));
    // Adding the same log again still sets ok, but reports that it was already in the archive.
    message = korvan::ui::AddLogToArchive(archive, log, ok);
    QVERIFY(ok);
    QVERIFY2(message.contains(QStringLiteral("already in the archive")), qPrintable(message));
  }

  void refusesWhatCannotBeArchived() {
    QTemporaryDir dir;
    // ok starts true so the test can see that a refusal clears it.
    bool ok = true;
    // With no log path, the call is refused before any archive file is created.
    QString message = korvan::ui::AddLogToArchive(dir.filePath(QStringLiteral("a.db")), QString(), ok);
    QVERIFY(!ok);
    QVERIFY2(message.contains(QStringLiteral("Open a log first")), qPrintable(message));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.db"))));

    // The scratch directory itself is given as the archive path.
    message = korvan::ui::AddLogToArchive(dir.path(), dir.filePath(QStringLiteral("pass.kss")), ok);
    QVERIFY(!ok);
    QVERIFY2(message.contains(QStringLiteral("directory")), qPrintable(message));

    message =
        korvan::ui::AddLogToArchive(dir.filePath(QStringLiteral("a.db")), dir.filePath(QStringLiteral("gone.kss")), ok);
    QVERIFY(!ok);
    QVERIFY2(message.contains(QStringLiteral("nothing was added")), qPrintable(message));
  }

  void fileMenuOffersIt() {
    korvan::uitest::WindowHarness h;
    QCOMPARE(h.Action("MenuFileAddToArchive")->text(), QStringLiteral("&Add to Archive\u2026"));
  }
};

QTEST_MAIN(ArchiveActionTest)
#include "archive_action_test.moc"
