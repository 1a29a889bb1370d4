/*
 * Tests the connection dialog and the check functions behind it. CheckConnectFields and
 * CheckSerialFields are driven by data tables: each row must give either a request with trimmed,
 * parsed fields, or no request and a message containing a keyword. The dialog tests find widgets
 * by object name, edit them, call accept, and then check visibility, result and Request(). A
 * temporary folder prepared once holds an existing file and a subfolder, so the recording-path
 * checks can reach those cases. The save-path chooser is replaced by a lambda, so browsing runs
 * with no file dialog.
 */
#include "ui/live/connect_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using korvan::ui::CheckConnectFields;
using korvan::ui::ConnectDialog;

class ConnectDialogTest : public QObject {
  Q_OBJECT

 private:
  // A scratch folder shared by every test in the class. It is filled once in initTestCase and kept
  // until the test object is destroyed.
  QTemporaryDir dir_;

  // Paths in the table are relative to the scratch folder, which holds "taken.kiss" and "folder".
  QString InDir(const QString& name) const { return name.isEmpty() ? name : dir_.filePath(name); }

 private slots:
  // Runs once before all tests. Opening "taken.kiss" for writing creates it empty, and the QFile
  // destructor closes it.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QFile taken(dir_.filePath(QStringLiteral("taken.kiss")));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
  }

  // The name is "korvan-", the date as yyyyMMdd, a dash, the time as HHmmss, and ".kiss", joined
  // to the folder. For "/" the result has a single slash.
  void defaultRecordingPathNamesTheMoment() {
    const QDateTime now(QDate(2026, 3, 5), QTime(7, 8, 9));
    QCOMPARE(korvan::ui::DefaultRecordingPath(now, QStringLiteral("/home/op")),
             QStringLiteral("/home/op/korvan-20260305-070809.kiss"));
    QCOMPARE(korvan::ui::DefaultRecordingPath(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)), QStringLiteral("/")),
             QStringLiteral("/korvan-20261231-235958.kiss"));
  }

  void checkConnectFields_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("recording");
    // hostTaken and portTaken are read only when problem is empty. Failing rows fill them with
    // QString() and 0.
    QTest::addColumn<QString>("problem");  // empty when the fields make a request
    QTest::addColumn<QString>("hostTaken");
    QTest::addColumn<int>("portTaken");
    QTest::newRow("defaults") << "127.0.0.1"
                              << "8001"
                              << "new.kiss"
                              << ""
                              << "127.0.0.1" << 8001;
    // Host and port are trimmed before they are used.
    QTest::newRow("blanks around host and port") << "  tnc.local "
                                                 << " 8100 "
                                                 << "new.kiss"
                                                 << ""
                                                 << "tnc.local" << 8100;
    // Ports 1 and 65535 are the accepted ends of the range. The rows below reject 0 and 65536.
    QTest::newRow("lowest port") << "::1"
                                 << "1"
                                 << "new.kiss"
                                 << ""
                                 << "::1" << 1;
    QTest::newRow("highest port") << "h"
                                  << "65535"
                                  << "new.kiss"
                                  << ""
                                  << "h" << 65535;
    QTest::newRow("empty host") << ""
                                << "8001"
                                << "new.kiss"
                                << "host" << QString() << 0;
    QTest::newRow("blank host") << "   "
                                << "8001"
                                << "new.kiss"
                                << "host" << QString() << 0;
    QTest::newRow("port zero") << "h"
                               << "0"
                               << "new.kiss"
                               << "port" << QString() << 0;
    QTest::newRow("port too high") << "h"
                                   << "65536"
                                   << "new.kiss"
                                   << "port" << QString() << 0;
    // 4294967297 is 2^32 + 1, which narrowed to 32 bits would become 1, a valid port. This row
    // expects it to be rejected.
    QTest::newRow("port far too high") << "h"
                                       << "4294967297"
                                       << "new.kiss"
                                       << "port" << QString() << 0;
    // A leading plus sign counts as not a port, even though plain number parsing may accept it.
    QTest::newRow("port with sign") << "h"
                                    << "+80"
                                    << "new.kiss"
                                    << "port" << QString() << 0;
    QTest::newRow("port not a number") << "h"
                                       << "80a"
                                       << "new.kiss"
                                       << "port" << QString() << 0;
    QTest::newRow("port empty") << "h"
                                << ""
                                << "new.kiss"
                                << "port" << QString() << 0;
    // An empty recording path asks the user to choose a file rather than failing on the path.
    QTest::newRow("no recording") << "h"
                                  << "8001"
                                  << ""
                                  << "Choose a file" << QString() << 0;
    QTest::newRow("recording exists") << "h"
                                      << "8001"
                                      << "taken.kiss"
                                      << "already exists" << QString() << 0;
    QTest::newRow("recording is a folder") << "h"
                                           << "8001"
                                           << "folder"
                                           << "is a folder" << QString() << 0;
    // A recording is raw KISS: under another name File > Open would read it as a .kss log.
    QTest::newRow("recording named .kss") << "h"
                                          << "8001"
                                          << "new.kss"
                                          << "*.kiss" << QString() << 0;
    QTest::newRow("recording without extension") << "h"
                                                 << "8001"
                                                 << "new"
                                                 << "*.kiss" << QString() << 0;
    // The .kiss extension is matched regardless of case.
    QTest::newRow("recording named .KISS") << "h"
                                           << "8001"
                                           << "NEW.KISS"
                                           << ""
                                           << "h" << 8001;
  }
  void checkConnectFields() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, recording);
    QFETCH(QString, problem);
    QFETCH(QString, hostTaken);
    QFETCH(int, portTaken);
    // InDir leaves an empty name empty, so the "no recording" row reaches the check as an empty
    // path and not as the folder itself.
    const korvan::ui::ConnectCheck check = CheckConnectFields(host, port, InDir(recording));
    if (problem.isEmpty()) {
      QVERIFY2(check.request.has_value(), qPrintable(check.message));
      QCOMPARE(check.request->host, hostTaken);
      QCOMPARE(static_cast<int>(check.request->port), portTaken);
      QCOMPARE(check.request->recordingPath, InDir(recording));
    } else {
      QVERIFY(!check.request.has_value());
      // The match is a case-insensitive substring, so rows name only a key phrase of the message.
      QVERIFY2(check.message.contains(problem, Qt::CaseInsensitive), qPrintable(check.message));
    }
  }

  void dialogStartsWithDefaults() {
    // The constructor takes the proposed recording path. Request stays empty until an accept
    // passes the checks.
    ConnectDialog dialog(InDir(QStringLiteral("korvan-20260305-070809.kiss")));
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("host"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("port"))->text(), QStringLiteral("8001"));
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("recording"))->text(),
             InDir(QStringLiteral("korvan-20260305-070809.kiss")));
    QVERIFY(!dialog.Request().has_value());
  }

  void badFieldsKeepDialogOpenWithMessage() {
    ConnectDialog dialog(InDir(QStringLiteral("new.kiss")));
    dialog.show();
    dialog.findChild<QLineEdit*>(QStringLiteral("port"))->setText(QStringLiteral("70000"));
    // With port 70000, accept leaves the dialog shown with a Rejected result. The message names
    // the upper limit, 65535.
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Rejected));
    QVERIFY(!dialog.Request().has_value());
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("message"));
    QVERIFY(message->isVisible());
    QVERIFY2(message->text().contains(QStringLiteral("65535")), qPrintable(message->text()));

    dialog.findChild<QLineEdit*>(QStringLiteral("port"))->setText(QStringLiteral("8100"));
    // Once the port is fixed, the same accept closes the dialog and fills Request with the edited
    // port and the unchanged recording path.
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
    QVERIFY(dialog.Request().has_value());
    QCOMPARE(dialog.Request()->port, quint16{8100});
    QCOMPARE(dialog.Request()->recordingPath, InDir(QStringLiteral("new.kiss")));
  }

  void checkSerialFields_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("recording");
    // For rows without a problem, the expected request comes from the inputs themselves: the
    // device trimmed and the rate as a number.
    QTest::addColumn<QString>("problem");  // empty when the fields make a request
    QTest::newRow("device and rate") << " /dev/ttyUSB0 "
                                     << "1200"
                                     << "new.kiss"
                                     << "";
    QTest::newRow("no device") << "  "
                               << "9600"
                               << "new.kiss"
                               << "serial device";
    // 9601 is not among the rates offered, so it is rejected, and an empty rate is rejected the
    // same way.
    QTest::newRow("a rate not offered") << "/dev/ttyS0"
                                        << "9601"
                                        << "new.kiss"
                                        << "rates offered";
    QTest::newRow("no rate") << "/dev/ttyS0"
                             << ""
                             << "new.kiss"
                             << "rates offered";
    QTest::newRow("recording taken") << "/dev/ttyS0"
                                     << "9600"
                                     << "taken.kiss"
                                     << "already exists";
    QTest::newRow("recording not raw KISS") << "/dev/ttyS0"
                                            << "9600"
                                            << "new.kss"
                                            << "*.kiss";
  }
  void checkSerialFields() {
    QFETCH(QString, device);
    QFETCH(QString, baud);
    QFETCH(QString, recording);
    QFETCH(QString, problem);
    const korvan::ui::ConnectCheck check = korvan::ui::CheckSerialFields(device, baud, InDir(recording));
    if (problem.isEmpty()) {
      QVERIFY2(check.request.has_value(), qPrintable(check.message));
      QCOMPARE(check.request->serialDevice, device.trimmed());
      QCOMPARE(check.request->baud, baud.toInt());
      QCOMPARE(check.request->recordingPath, InDir(recording));
    } else {
      QVERIFY(!check.request.has_value());
      QVERIFY2(check.message.contains(problem, Qt::CaseInsensitive), qPrintable(check.message));
    }
  }

  // The serial choice shows its own fields in place of host and port, and asks for a serial TNC.
  void serialChoiceAsksForADeviceInsteadOfAHost() {
    ConnectDialog dialog(InDir(QStringLiteral("serial.kiss")));
    dialog.show();
    auto* host = dialog.findChild<QLineEdit*>(QStringLiteral("host"));
    auto* device = dialog.findChild<QComboBox*>(QStringLiteral("device"));
    auto* baud = dialog.findChild<QComboBox*>(QStringLiteral("baud"));
    // Host is shown at first and the serial fields are hidden; the rate list starts at 9600.
    QVERIFY(host->isVisible() && !device->isVisible() && !baud->isVisible());
    QCOMPARE(baud->currentText(), QStringLiteral("9600"));
    // Clicking the serial choice swaps which fields are visible, and accept then builds a request
    // from the device and rate.
    dialog.findChild<QRadioButton*>(QStringLiteral("serial"))->click();
    QVERIFY(!host->isVisible() && device->isVisible() && baud->isVisible());
    device->setEditText(QStringLiteral("/dev/ttyACM0"));
    baud->setCurrentText(QStringLiteral("19200"));
    dialog.accept();
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
    QVERIFY(dialog.Request().has_value());
    QCOMPARE(dialog.Request()->serialDevice, QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(dialog.Request()->baud, 19200);
    QCOMPARE(dialog.Request()->recordingPath, InDir(QStringLiteral("serial.kiss")));
  }

  // Sharing is off unless asked for; a bad port to share on keeps the dialog open.
  void sharingTheStreamAsksForAPort() {
    ConnectDialog dialog(InDir(QStringLiteral("shared.kiss")));
    dialog.show();
    auto* servePort = dialog.findChild<QLineEdit*>(QStringLiteral("servePort"));
    // The sharing port is disabled until the serve box is ticked.
    QVERIFY(!servePort->isEnabled());
    dialog.findChild<QCheckBox*>(QStringLiteral("serve"))->click();
    QVERIFY(servePort->isEnabled());
    // Port 0 keeps the dialog open with a message about the port to serve on. A valid port is then
    // taken alongside the default TNC port 8001.
    servePort->setText(QStringLiteral("0"));
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("message"))->text().contains(QStringLiteral("serve on")));
    servePort->setText(QStringLiteral("8010"));
    dialog.accept();
    QVERIFY(dialog.Request().has_value());
    QCOMPARE(dialog.Request()->servePort, quint16{8010});
    QCOMPARE(dialog.Request()->port, quint16{8001});
  }

  // An empty answer stands for a cancelled chooser, which must leave the recording field as it
  // was.
  void browseReplacesRecordingUnlessCancelled_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("chosen") << "/data/pass.kiss"
                            << "/data/pass.kiss";
    QTest::newRow("cancelled") << ""
                               << "/home/op/korvan-1.kiss";
  }
  void browseReplacesRecordingUnlessCancelled() {
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    ConnectDialog dialog(QStringLiteral("/home/op/korvan-1.kiss"));
    QString offered;
    // The stub records the path it is offered, which is the current field text, and returns the
    // row's answer.
    dialog.SetSavePathChooser([&](QWidget*, const QString& current) {
      offered = current;
      return answer;
    });
    dialog.findChild<QPushButton*>(QStringLiteral("browse"))->click();
    QCOMPARE(offered, QStringLiteral("/home/op/korvan-1.kiss"));
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("recording"))->text(), shown);
  }
};

QTEST_MAIN(ConnectDialogTest)
#include "connect_dialog_test.moc"
