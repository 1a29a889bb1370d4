// The bulletin view's text: insertion at the caret among runs of colours, line ends, the line
// index, and storage that spans blocks. Colours are letters here: 'k' black, 'r' red, 'b' blue.

#include "ui/main_window/bulletin_text.h"

#include <QTest>
#include <string>
#include <vector>

using korvan::ui::BulletinText;

namespace {

BulletinText::Colour ColourOf(char letter) { return static_cast<BulletinText::Colour>(letter); }

// One letter per byte: the colour of every byte of the text.
std::string Colours(const BulletinText& text) {
  std::string colours;
  for (const BulletinText::Run& run : text.Runs(0, text.Size())) {
    colours.append(run.bytes.size(), static_cast<char>(run.colour));
  }
  return colours;
}

// Texts as "k:abc" (colour letter, then the bytes), held and flushed together.
void Insert(BulletinText& text, const QStringList& texts) {
  for (const QString& t : texts) text.Hold(t.mid(2).toStdString(), ColourOf(t[0].toLatin1()));
  text.Flush();
}

// The line index against the bytes, worked out the slow, obvious way.
void CheckLines(const BulletinText& text) {
  const std::string bytes = text.Bytes(0, text.Size());
  std::vector<BulletinText::Position> starts{0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') starts.push_back(static_cast<BulletinText::Position>(i + 1));
  }
  QCOMPARE(text.LineCount(), static_cast<BulletinText::Position>(starts.size()));
  for (std::size_t line = 0; line < starts.size(); ++line) {
    const auto l = static_cast<BulletinText::Position>(line);
    QCOMPARE(text.LineStart(l), starts[line]);
    QCOMPARE(text.LineOf(starts[line]), l);
    QCOMPARE(text.LineOf(text.LineEnd(l)), l);
  }
}

}  // namespace

class BulletinTextTest : public QObject {
  Q_OBJECT

 private slots:
  // What the text holds, coloured, after texts go in at a caret (or a selection) in what was there.
  void insertAtCaret_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("colours");
    QTest::addColumn<int>("caretAfter");
    QTest::newRow("empty") << QStringList{} << 0 << 0 << QStringList{"k:one\n"} << "one\n"
                           << "kkkk" << 4;
    QTest::newRow("at the end") << QStringList{"k:one\n"} << 4 << 4 << QStringList{"r:two\n"} << "one\ntwo\n"
                                << "kkkkrrrr" << 8;
    QTest::newRow("mid-line") << QStringList{"k:abcdef\n"} << 3 << 3 << QStringList{"r:XY"} << "abcXYdef\n"
                              << "kkkrrkkkk" << 5;
    QTest::newRow("mid-run of another colour, between runs of two")
        << QStringList{"k:ab", "b:cd", "k:ef"} << 3 << 3 << QStringList{"r:X\n", "k:Y"} << "abcX\nYdef"
        << "kkbrrkbkk" << 6;
    QTest::newRow("at a run's edge") << QStringList{"k:ab", "b:cd"} << 2 << 2 << QStringList{"r:X"} << "abXcd"
                                     << "kkrbb" << 3;
    QTest::newRow("at the start") << QStringList{"k:line\n"} << 0 << 0 << QStringList{"r:first\n"} << "first\nline\n"
                                  << "rrrrrrkkkkk" << 6;
    QTest::newRow("selection dropped at its start, whichever way it was made")
        << QStringList{"k:abcdef"} << 5 << 2 << QStringList{"r:X", "r:Y"} << "abXYcdef"
        << "kkrrkkkk" << 4;
    QTest::newRow("CR LF and lone CR are one line end each")
        << QStringList{} << 0 << 0 << QStringList{"k:a\r\nb\rc\n\r"} << "a\nb\nc\n\n"
        << "kkkkkkk" << 7;
    QTest::newRow("CR CR LF is two line ends") << QStringList{} << 0 << 0 << QStringList{"k:a\r\r\nb"} << "a\n\nb"
                                               << "kkkk" << 4;
    QTest::newRow("a CR ending one text and an LF starting the next are two")
        << QStringList{} << 0 << 0 << QStringList{"k:a\r", "k:\nb"} << "a\n\nb"
        << "kkkk" << 4;
    QTest::newRow("bytes as they came, NUL and high bytes included")
        << QStringList{} << 0 << 0 << QStringList{QStringLiteral("k:\u0080\u0081") + QChar(0) + "x"}
        << QStringLiteral("\u0080\u0081") + QChar(0) + "x"
        << "kkkk" << 4;
  }
  void insertAtCaret() {
    QFETCH(QStringList, before);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QStringList, inserted);
    QFETCH(QString, bytes);
    QFETCH(QString, colours);
    QFETCH(int, caretAfter);
    BulletinText text;
    Insert(text, before);
    text.SetCaret(anchor);
    text.SetCaret(caret, true);
    QVERIFY(!text.HasPending());
    // Held bytes wait for Flush, and take no place in the text until then.
    const std::string shown = text.Bytes(0, text.Size());
    for (const QString& t : inserted) {
      const QByteArray latin1 = t.mid(2).toLatin1();
      text.Hold(std::string_view(latin1.constData(), static_cast<std::size_t>(latin1.size())),
                ColourOf(t[0].toLatin1()));
    }
    QVERIFY(text.HasPending());
    QCOMPARE(text.Bytes(0, text.Size()), shown);
    QVERIFY(text.Flush());
    QVERIFY(!text.Flush());
    const QByteArray expected = bytes.toLatin1();
    QCOMPARE(text.Bytes(0, text.Size()), std::string(expected.constData(), static_cast<std::size_t>(expected.size())));
    // Byte by byte, as word moves and double-clicks read it, across the pieces an insertion split.
    for (int p = 0; p < expected.size(); ++p) QCOMPARE(text.ByteAt(p), expected[p]);
    QCOMPARE(text.ByteAt(text.Size()), '\0');
    QCOMPARE(QString::fromStdString(Colours(text)), colours);
    QCOMPARE(text.Caret(), caretAfter);
    QVERIFY(!text.HasSelection());
    CheckLines(text);
  }

  // A user who moved the caret gets every later text there, each after the one before.
  void successiveInsertionsFollowTheCaret() {
    BulletinText text;
    Insert(text, {"k:top\n", "k:bottom\n"});
    text.SetCaret(4);
    for (int i = 0; i < 3; ++i) Insert(text, {QStringLiteral("r:%1\n").arg(i), QStringLiteral("b:%1%1\n").arg(i)});
    QCOMPARE(text.Bytes(0, text.Size()), std::string("top\n0\n00\n1\n11\n2\n22\nbottom\n"));
    QCOMPARE(QString::fromStdString(Colours(text)), QStringLiteral("kkkkrrbbbrrbbbrrbbbkkkkkkk"));
    QCOMPARE(text.Caret(), 19);
    CheckLines(text);
  }

  // Megabytes of bulletins, a CR LF among them at a block's edge and a text inserted mid-way:
  // the bytes and lines read back as they went in.
  void longTextSpansStorageBlocks() {
    BulletinText text;
    std::string expected;
    std::string chunk;
    for (int i = 0; chunk.size() < 300000; ++i) chunk += "Bulletin line " + std::to_string(i) + "\r\n";
    for (int round = 0; round < 10; ++round) {
      text.Hold(chunk, ColourOf(round % 2 ? 'r' : 'k'));
      if (round % 3 == 0) text.Flush();
    }
    text.Flush();
    std::string lf = chunk;
    for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;) lf.erase(at, 1);
    for (int round = 0; round < 10; ++round) expected += lf;
    QCOMPARE(text.Size(), static_cast<BulletinText::Position>(expected.size()));
    QVERIFY(text.Bytes(0, text.Size()) == expected);
    const BulletinText::Position middle = text.LineStart(text.LineCount() / 2) + 3;
    text.SetCaret(middle);
    Insert(text, {"b:mid\nway"});
    expected.insert(static_cast<std::size_t>(middle), "mid\nway");
    QVERIFY(text.Bytes(0, text.Size()) == expected);
    QCOMPARE(text.ColourAt(middle), ColourOf('b'));
    QCOMPARE(text.ColourAt(middle + 7), text.ColourAt(middle - 1));
    CheckLines(text);
  }

  void caretIsClampedAndSelectAllCoversTheText() {
    BulletinText text;
    Insert(text, {"k:abc"});
    text.SetCaret(-5);
    QCOMPARE(text.Caret(), 0);
    text.SetCaret(99, true);
    QCOMPARE(text.Caret(), 3);
    QCOMPARE(text.Anchor(), 0);
    text.SetCaret(1);
    text.SelectAll();
    QCOMPARE(text.SelectionStart(), 0);
    QCOMPARE(text.SelectionEnd(), 3);
    QVERIFY(text.Runs(3, 9).empty());
    QCOMPARE(text.Bytes(1, 2), std::string("b"));
  }
};

QTEST_MAIN(BulletinTextTest)
#include "bulletin_text_test.moc"
