#include "ui/common/archive_location_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using korvan::ui::ArchiveLocationDialog;

class ArchiveLocationDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // What OK takes as it is, and what it refuses with the reason shown in the dialog.
  void takesFilesAndServersButNoPassword_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("kept");  // the field after OK
    QTest::newRow("file") << QStringLiteral("  /data/history.db ") << true << QStringLiteral("  /data/history.db ");
    QTest::newRow("server") << QStringLiteral("postgresql://zx1gnd@db.example.org:5432/korvan") << true
                            << QStringLiteral("postgresql://zx1gnd@db.example.org:5432/korvan");
    QTest::newRow("password in the user part")
        << QStringLiteral("postgresql://zx1gnd:s3cret@db.example.org/korvan") << false << QString();
    QTest::newRow("password as a parameter")
        << QStringLiteral("postgres://db.example.org/korvan?user=zx1gnd&password=s3cret") << false << QString();
    QTest::newRow("nothing") << QStringLiteral("   ") << false << QStringLiteral("   ");
  }
  void takesFilesAndServersButNoPassword() {
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, kept);
    ArchiveLocationDialog dialog(QStringLiteral("Add to Archive"), QString(), true);
    dialog.show();
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("ArchiveLocation"));
    auto* problem = dialog.findChild<QLabel*>(QStringLiteral("ArchiveLocationProblem"));
    QVERIFY(field != nullptr && problem != nullptr);
    field->setText(typed);
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, taken);
    QCOMPARE(dialog.isVisible(), !taken);
    QCOMPARE(problem->isVisible(), !taken);
    QCOMPARE(field->text(), kept);
    if (taken) QCOMPARE(dialog.Location(), typed.trimmed());
    QVERIFY(!problem->text().contains(QStringLiteral("s3cret")));
  }
};

QTEST_MAIN(ArchiveLocationDialogTest)
#include "archive_location_dialog_test.moc"
