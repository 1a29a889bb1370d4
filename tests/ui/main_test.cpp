// The program itself: korvan-telemetry [LOG] opens LOG as File > Open would.

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/test_logs.h"

namespace {

struct Run {
  int exitCode;
  QString errors;
};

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
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void opensLogGivenOnCommandLine() {
    const QString log = dir_.filePath(QStringLiteral("start.kss"));
    QVERIFY(korvan::uitest::WriteLog(log, korvan::uitest::MakeSmallLog(4).bytes));
    const QString picture = dir_.filePath(QStringLiteral("window.png"));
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
    const Run run = Start({QStringLiteral("--screenshot"), picture, dir_.filePath(QStringLiteral("nowhere.kss"))});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.errors.contains(QStringLiteral("Cannot open log file")), qPrintable(run.errors));
    QVERIFY(!QImage(picture).isNull());
  }

  void moreThanOneLogIsRefused() {
    const Run run = Start({QStringLiteral("a.kss"), QStringLiteral("b.kss")});
    QVERIFY(run.exitCode != 0);
  }
};

QTEST_GUILESS_MAIN(MainTest)
#include "main_test.moc"
