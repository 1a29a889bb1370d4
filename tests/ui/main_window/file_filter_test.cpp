/*
 * Checks, row by row, that QtFileFilters turns a string of alternating descriptions and patterns
 * split by '|' into Qt dialog filter strings of the form "Description (patterns)".
 */
#include "ui/main_window/file_filter.h"

#include <QTest>

class FileFilterTest : public QObject {
  Q_OBJECT

 private slots:
  void translatesPairs_data() {
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("open dialog") << QString::fromLatin1(korvan::ui::kLogFileFilter)
                                 << QStringList{"Log Files (*.kss)", "Raw KISS (*.kiss)", "Text Files (*.txt)",
                                                "All Files (*)"};
    // Patterns joined by ';' come out space-separated inside one pair of parentheses.
    QTest::newRow("several patterns") << "Pictures|*.png;*.jpg" << QStringList{"Pictures (*.png *.jpg)"};
    QTest::newRow("own patterns replaced") << "Logs (*.log)|*.kss" << QStringList{"Logs (*.kss)"};
    // A description with no pattern after it yields no filter.
    QTest::newRow("unpaired description dropped") << "Logs|*.kss|Orphan" << QStringList{"Logs (*.kss)"};
    // An empty pattern becomes (*), matching every file.
    QTest::newRow("empty pattern means all") << "Anything|" << QStringList{"Anything (*)"};
    QTest::newRow("nothing") << "" << QStringList{};
  }
  void translatesPairs() {
    QFETCH(QString, pairs);
    QFETCH(QStringList, filters);
    QCOMPARE(korvan::ui::QtFileFilters(pairs), filters);
  }
};

QTEST_MAIN(FileFilterTest)
#include "file_filter_test.moc"
