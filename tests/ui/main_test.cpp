// The program itself: korvan-telemetry [LOG] opens LOG as File > Open would; --history ARCHIVE
// opens the history window.

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/history/history_test_archive.h"
#include "tests/ui/test_logs.h"

namespace {

// The program's exit code, or -1 if it did not finish within a minute and -2 if it crashed,
// together with everything it wrote to standard error.
struct Run {
  int exitCode;
  QString errors;
};

// Runs the program at KORVAN_TELEMETRY_PROGRAM on the offscreen platform, so its windows draw
// without a display, and waits up to 60 s. A hung program is killed and waited on before
// returning.
Run Start(const QStringList& arguments) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(KORVAN_TELEMETRY_PROGRAM), arguments);
  if (!program.waitForFinished(60000)) {
    program.kill();
    program.waitForFinished();
    return {-1, QStringLiteral("did not finish")};
  }
  return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2,
          QString::fromLocal8Bit(program.readAllStandardError())};
}

}  // namespace

class MainTest : public QObject {
  Q_OBJECT

 private:
  // One temporary directory is shared by all tests, and each test uses its own file names in it.
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void opensLogGivenOnCommandLine() {
    const QString log = dir_.filePath(QStringLiteral("start.kss"));
    QVERIFY(korvan::uitest::WriteLog(log, korvan::uitest::MakeSmallLog(4).bytes));
    const QString picture = dir_.filePath(QStringLiteral("window.png"));
    // --screenshot writes the window to picture; its width and height show that the window was
    // really laid out.
    const Run run = Start({QStringLiteral("--screenshot"), picture, log});
    QCOMPARE(run.exitCode, 0);
    const QImage image(picture);
    QCOMPARE(image.width(), 768);
    QVERIFY(image.height() > 754);  // the client area plus the menu bar
    // The pass ran with the report switch on, as it starts.
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("start.tlm"))));
  }

  void unreadableLogIsReportedNotFatal() {
    const QString picture = dir_.filePath(QStringLiteral("missing.png"));
    // The log path does not exist: the program must report this on standard error, still exit 0,
    // and still write the screenshot.
    const Run run = Start({QStringLiteral("--screenshot"), picture, dir_.filePath(QStringLiteral("nowhere.kss"))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.errors.contains(QStringLiteral("Cannot open log file")), qPrintable(run.errors));
    QVERIFY(!QImage(picture).isNull());
  }

  void historyOfAnArchiveDrawsAllAndQuits() {
    korvan::uitest::TestArchive archive;
    QVERIFY(archive.Import(archive.WriteLog(QStringLiteral("passes.kss"), korvan::uitest::PassesLog(60, 30, 7200)),
                           "ZX1GND"));
    const QString picture = dir_.filePath(QStringLiteral("history.png"));
    const Run run = Start({QStringLiteral("--history"), archive.archive, QStringLiteral("--channels"),
                           QStringLiteral("22,48"), QStringLiteral("--screenshot"), picture});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(!QImage(picture).isNull());
  }

  void historyRefusesWhatIsNoArchive_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The test rewrites relative .db names into paths in dir_, so nowhere.db never exists there
    // beforehand.
    QTest::newRow("missing archive") << QStringList{QStringLiteral("--history"), QStringLiteral("nowhere.db")} << 1
                                     << QStringLiteral("nowhere.db");
    // A bad channel list must give exit code 2 and a message naming --channels; a missing archive
    // gives exit code 1 and the archive's name.
    QTest::newRow("channel out of range") << QStringList{QStringLiteral("--history"), QStringLiteral("a.db"),
                                                         QStringLiteral("--channels"), QStringLiteral("22,59")}
                                          << 2 << QStringLiteral("--channels");
  }
  void historyRefusesWhatIsNoArchive() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    for (QString& argument : arguments) {
      if (argument.endsWith(QStringLiteral(".db"))) argument = dir_.filePath(argument);
    }
    const Run run = Start(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    // Refusing must not create the missing archive as a side effect.
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("nowhere.db"))));  // never created
  }

  void moreThanOneLogIsRefused() {
    // Two positional log arguments must give a nonzero exit; neither file exists, and the test
    // does not check which error is reported.
    const Run run = Start({QStringLiteral("a.kss"), QStringLiteral("b.kss")});
    QVERIFY(run.exitCode != 0);
  }
};

QTEST_GUILESS_MAIN(MainTest)
#include "main_test.moc"
