// The firmware file rules on bytes alone: line splitting, the first-line
// test, the checksum test with its odd-length rules, and the conversion.
#include "firmware/FirmwareFile.h"

#include <QTemporaryDir>
#include <QTest>

using namespace FirmwareFile;
// Checks four rules for a firmware file's text, splitting into lines, the first-line test, the
// checksum test and conversion to bytes, and then reading and dating a real file. Qt Test runs
// each slot ending in _data first, and the slot of the same name then runs once for each row,
// fetching columns by name and type. The rows share no state, so one can be added or removed
// alone. The declaration here lets TChecksum serve as a column type in those tables.
Q_DECLARE_METATYPE(FirmwareFile::TChecksum)

class FirmwareFileTest : public QObject {
    Q_OBJECT
private slots:
    void splitLines_data();
    void splitLines();
    void firstLineMatches_data();
    void firstLineMatches();
    void testChecksum_data();
    void testChecksum();
    void toRecord_data();
    void toRecord();
    void fileAgeAndReading();
};

// CR LF counts as one break, while CR or LF alone is a break of its own. A break ends a line
// rather than starting one, so a final break adds no empty line. The first zero byte ends the
// whole text.
void FirmwareFileTest::splitLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    const QByteArrayList abc{"a", "b", "c"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << abc;
    QTest::newRow("LF") << QByteArray("a\nb\nc\n") << abc;
    QTest::newRow("CR") << QByteArray("a\rb\rc\r") << abc;
    QTest::newRow("no final break") << QByteArray("a\r\nb\r\nc") << abc;
    QTest::newRow("two final breaks") << QByteArray("a\r\nb\r\nc\r\n\r\n") << QByteArrayList{"a", "b", "c", ""};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("CR CR LF is two breaks") << QByteArray("a\r\r\nb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("empty line inside") << QByteArray("a\r\n\r\nb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("no trimming") << QByteArray(" a\t\r\n b ") << QByteArrayList{" a\t", " b "};
    // No bytes give no lines at all, whereas the lone break in the next row ends one empty line.
    QTest::newRow("empty file") << QByteArray() << QByteArrayList{};
    QTest::newRow("a lone break") << QByteArray("\r\n") << QByteArrayList{""};
    QTest::newRow("zero byte first") << QByteArray("\0a\r\nb", 5) << QByteArrayList{};
    // The length is passed because the literal holds a zero byte, at which the plain constructor
    // would stop. The unfinished line keeps what came before the zero, "b2", and "d" is never
    // reached.
    QTest::newRow("zero byte ends a line") << QByteArray("a\r\nb2\0c\r\nd", 10) << QByteArrayList{"a", "b2"};
    // The break before the zero has already ended "b", so no empty line follows it.
    QTest::newRow("zero byte after a break") << QByteArray("a\r\nb\r\n\0c", 8) << QByteArrayList{"a", "b"};
    QTest::newRow("CR before a zero byte") << QByteArray("a\r\0\nb", 5) << QByteArrayList{"a"};
    // The literal is in two pieces because a hex escape takes in every hex digit after it, and "a"
    // is one.
    QTest::newRow("high bytes kept") << QByteArray("\xEF\xBB\xBF" "a\xFF")
                                     << QByteArrayList{"\xEF\xBB\xBF" "a\xFF"};
}

void FirmwareFileTest::splitLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    // The namespace must be written out: inside the class the plain name finds the test slot,
    // which hides the function under test.
    QCOMPARE(FirmwareFile::splitLines(text), lines);
}

void FirmwareFileTest::firstLineMatches_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("matches");
    QTest::newRow("example") << QByteArray("0401000012345678E7") << true;
    // Only the third to sixth characters count, and they must be "0100"; the first two need not
    // even be digits.
    QTest::newRow("exactly six") << QByteArray("xx0100") << true;
    QTest::newRow("other address") << QByteArray("0402000012345678E6") << false;
    QTest::newRow("five characters") << QByteArray("04010") << false;
    QTest::newRow("two characters") << QByteArray("04") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("byte-order mark shifts it") << QByteArray("\xEF\xBB\xBF" "0401000012345678E7") << false;
}

void FirmwareFileTest::firstLineMatches()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, matches);
    QCOMPARE(FirmwareFile::firstLineMatches(line), matches);
}

// The pairs before the last are summed, and the last pair must bring the low byte to zero. In
// "020104009ABCA3" the sum is 15D hex, and 5D + A3 = 100.
void FirmwareFileTest::testChecksum_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<TChecksum>("result");
    const auto passes = TChecksum::Passes, fails = TChecksum::Fails, unreadable = TChecksum::Unreadable;
    QTest::newRow("example line 0") << QByteArray("0401000012345678E7") << passes;
    QTest::newRow("example line 1") << QByteArray("020104009ABCA3") << passes;
    QTest::newRow("lower case") << QByteArray("020104009abca3") << passes;
    QTest::newRow("one digit changed") << QByteArray("020104009ABDA3") << fails;
    QTest::newRow("sum wraps to zero: checksum 00") << QByteArray("FF0100") << passes;
    QTest::newRow("two characters 00") << QByteArray("00") << passes;
    QTest::newRow("two characters 01") << QByteArray("01") << fails;
    QTest::newRow("three characters, last two 00") << QByteArray("Z00") << passes;
    QTest::newRow("three characters, last two 01") << QByteArray("001") << fails;
    // With an odd length the checksum is still the last two characters, and the one left over
    // before them is skipped: 01 + FF = 100, with "A" unread.
    QTest::newRow("odd length: unread character") << QByteArray("01AFF") << passes;
    QTest::newRow("odd length: unread non-digit") << QByteArray("01ZFF") << passes;
    QTest::newRow("odd length: wrong checksum") << QByteArray("01AFE") << fails;
    QTest::newRow("one character") << QByteArray("0") << unreadable;
    QTest::newRow("empty") << QByteArray() << unreadable;
    QTest::newRow("non-digit in a summed pair") << QByteArray("0Z0100FF") << unreadable;
    // The blank makes the length odd, so the last two characters are "3 ", which is no hex pair.
    QTest::newRow("trailing blank in the checksum pair") << QByteArray("020104009ABCA3 ") << unreadable;
    QTest::newRow("blank in the checksum pair") << QByteArray("01 F") << unreadable;
    QTest::newRow("a sign is no digit") << QByteArray("+1FF") << unreadable;
    QTest::newRow("version text") << QByteArray("1.23") << unreadable;
}

void FirmwareFileTest::testChecksum()
{
    QFETCH(QByteArray, line);
    QFETCH(TChecksum, result);
    QCOMPARE(FirmwareFile::testChecksum(line), result);
}

void FirmwareFileTest::toRecord_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("example line 0") << QByteArray("0401000012345678E7") << true
                                    << QByteArray("\x04\x01\x00\x00\x12\x34\x56\x78\xE7", 9);
    QTest::newRow("lower case") << QByteArray("020104009abca3") << true
                                << QByteArray("\x02\x01\x04\x00\x9A\xBC\xA3", 7);
    // Conversion pairs from the left, unlike the checksum test: the same "01AFF" gives 01 AF here
    // and loses its final "F".
    QTest::newRow("odd length drops the last character") << QByteArray("01AFF") << true << QByteArray("\x01\xAF");
    // This line passes the checksum test, yet "ZF" is a pair here and cannot be converted, so a
    // pass does not promise a record.
    QTest::newRow("odd length with a non-digit") << QByteArray("01ZFF") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("non-digit in the last pair") << QByteArray("01G0") << false << QByteArray();
}

void FirmwareFileTest::toRecord()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, converts);
    QFETCH(QByteArray, record);
    const std::optional<QByteArray> got = FirmwareFile::toRecord(line);
    QCOMPARE(got.has_value(), converts);
    // A refused line holds no value, and reading an empty optional is undefined.
    if (converts)
        QCOMPARE(*got, record);
}

void FirmwareFileTest::fileAgeAndReading()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = folder.filePath(QStringLiteral("firmware.hex"));
    // The 29 bytes include a zero and a tail behind it: reading must return them all, since
    // cutting at the zero belongs to line splitting.
    const QByteArray bytes("0401000012345678E7\r\n1.23\0tail", 29);
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QVERIFY(FirmwareFile::hasFileAge(name));
    QCOMPARE(FirmwareFile::readFile(name), std::optional<QByteArray>(bytes));

    // A folder exists and has a time of its own, but still counts as having no file age.
    QVERIFY(!FirmwareFile::hasFileAge(folder.path()));
    QVERIFY(!FirmwareFile::hasFileAge(folder.filePath(QStringLiteral("missing.hex"))));
    QVERIFY(!FirmwareFile::readFile(folder.filePath(QStringLiteral("missing.hex"))));

    // Before 1980 a DOS date cannot hold the time.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Setting the time needs an open file, and the content stays as it was, so the date alone
    // turns the earlier true into false.
    QVERIFY(file.setFileTime(QDateTime(QDate(1979, 12, 31), QTime(12, 0)), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(!FirmwareFile::hasFileAge(name));
}

QTEST_APPLESS_MAIN(FirmwareFileTest)
#include "tst_firmwarefile.moc"
