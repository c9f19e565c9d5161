// The loader's one-pass path on large-file shapes: line breaks found a word
// of eight characters at a time wherever they fall, records laid out in one
// array by their lines' positions, and lines taken back as they were given.
#include "firmware/FirmwareFile.h"
#include "firmware/TextLines.h"

#include <QTest>

using namespace FirmwareFile;

class FirmwareLinesTest : public QObject {
    Q_OBJECT
private slots:
    void breaksAnywhereInAWord_data();
    void breaksAnywhereInAWord();
    void linesGivenAsTheyAre();
    void recordsOfDenselyPackedLines_data();
    void recordsOfDenselyPackedLines();
};

void FirmwareLinesTest::breaksAnywhereInAWord_data()
{
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::addColumn<QByteArrayList>("lines");
    const QByteArray breaks[] = {"\r\n", "\n", "\r"};
    for (const QByteArray& lineBreak : breaks) {
        const QByteArray name = lineBreak.toPercentEncoding();
        // Lines of every length across two words put a break at each place
        // in a word, and the empty line puts two breaks side by side.
        for (int length = 0; length <= 17; ++length)
            QTest::addRow("%s, lines of %d and more", name.constData(), length)
                << lineBreak
                << QByteArrayList{QByteArray(length, '1'), QByteArray(length + 3, 'A'), "", QByteArray(2 * length, 'f')};
        // Bytes below 14 other than CR and LF make a word be looked at
        // closely, and are no break.
        QTest::addRow("%s, other control bytes", name.constData())
            << lineBreak
            << QByteArrayList{QByteArray("0401\t000\x0b" "12345678\x0c" "E7\x01\x02\x03\x04\x05\x06\x07\x08xy"),
                              QByteArray("\x0e\x7f\x80\xff" "1234567890abcdef"), QByteArray("\x0b\x0c\x0b\x0c\x0b\x0c\x0b\x0c")};
    }
}

void FirmwareLinesTest::breaksAnywhereInAWord()
{
    QFETCH(QByteArray, lineBreak);
    QFETCH(QByteArrayList, lines);
    const QByteArray text = lines.join(lineBreak) + lineBreak;
    QCOMPARE(TextLines::split(text).toList(), lines);
    QCOMPARE(TextLines::split(text + "tail").toList(), lines + QByteArrayList{"tail"});
    // The first zero byte ends the text, wherever it lies in a word.
    QCOMPARE(TextLines::split(text + QByteArray(1, '\0') + lineBreak + "after").toList(), lines);
}

void FirmwareLinesTest::linesGivenAsTheyAre()
{
    // Lines that hold breaks of their own, next to each other: CR at the end
    // of one and LF at the start of the next must not become one break.
    const QByteArrayList lines{"a\r", "\nb", "", "\r\n", "c"};
    QCOMPARE(TextLines::fromList(lines).toList(), lines);
}

void FirmwareLinesTest::recordsOfDenselyPackedLines_data()
{
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
}

void FirmwareLinesTest::recordsOfDenselyPackedLines()
{
    QFETCH(QByteArray, lineBreak);
    // The shortest record lines, even and odd, with one-character breaks,
    // put each record as close to the next as the layout ever does: any
    // overlap would overwrite the end of a record before it.
    QByteArrayList lines{"000100FF"};
    for (int i = 0; i < 40; ++i)
        lines << "00" << "A00" << "01FF" << "01AFF" << "0a0bEB";
    lines << "1.0";
    const TCheckedText checked = checkText(TextLines::split(lines.join(lineBreak)));
    QCOMPARE(checked.fault, TFault::None);
    QCOMPARE(checked.testedLines, lines.size() - 1);
    QVERIFY(checked.failedLines.isEmpty());
    QByteArrayList entries;
    for (qsizetype line = 0; line + 1 < lines.size(); ++line)
        entries << toRecord(lines.at(line)).value();
    entries << "1.0";
    QCOMPARE(checked.lines.toList(), entries);
}

QTEST_APPLESS_MAIN(FirmwareLinesTest)
#include "tst_firmwarelines.moc"
