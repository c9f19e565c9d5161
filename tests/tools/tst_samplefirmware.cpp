// Sample firmware files must be what the uploader accepts: every record's
// bytes add up to 0, the first loads at 0100, the data comes whole.
#include "SampleFirmware.h"

#include <QTest>

// Builds sample firmware in memory for sizes and record lengths from a data table, then takes the
// text apart line by line. The trailing lines come off first, so the loop sees only records, whose
// lengths and types are tallied against the row.
class SampleFirmwareTest : public QObject {
    Q_OBJECT
private slots:
    void filesAreWellFormed_data();
    void filesAreWellFormed();
};

void SampleFirmwareTest::filesAreWellFormed_data()
{
    QTest::addColumn<qint64>("dataBytes");
    QTest::addColumn<int>("bytesPerRecord");
    QTest::addColumn<int>("extendedRecords");
    QTest::newRow("one byte") << qint64(1) << 16 << 0;
    QTest::newRow("record and a bit") << qint64(17) << 16 << 0;
    QTest::newRow("largest records") << qint64(1000) << 255 << 0;
    // Loading starts at 0100, so the data ends at 256 + 70000 = 70256, past 65536 once: one
    // extended record.
    QTest::newRow("past 64 KiB") << qint64(70000) << 16 << 1;
    // 65280 bytes fit below the first 64 KiB boundary, no multiple of 33, so full records would
    // straddle it.
    QTest::newRow("past 128 KiB, odd records") << qint64(140000) << 33 << 2;
}

void SampleFirmwareTest::filesAreWellFormed()
{
    QFETCH(qint64, dataBytes);
    QFETCH(int, bytesPerRecord);
    QFETCH(int, extendedRecords);
    SampleFirmwareOptions options;
    options.dataBytes = dataBytes;
    options.bytesPerRecord = bytesPerRecord;
    QByteArrayList lines = makeSampleFirmware(options).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // the final break adds no line
    QCOMPARE(lines.takeLast(), QByteArray("1.23\r"));
    QCOMPARE(lines.constFirst().mid(2, 4), QByteArray("0100"));
    QCOMPARE(lines.constLast(), QByteArray("00000001FF\r"));

    qint64 data = 0;
    int extended = 0;
    for (const QByteArray& line : std::as_const(lines)) {
        QVERIFY(line.endsWith('\r'));
        const QByteArray record = QByteArray::fromHex(line.chopped(1));
        // fromHex skips characters that aren't hex digits; converting back exposes them, and
        // lowercase too.
        QCOMPARE(record.toHex().toUpper(), line.chopped(1));
        // Length, two address bytes, type and checksum make 5; quint8 keeps a length of 255 from
        // turning negative.
        QCOMPARE(record.size(), quint8(record[0]) + 5);
        quint8 sum = 0;
        for (char byte : record)
            sum = quint8(sum + quint8(byte));
        QCOMPARE(sum, quint8(0));
        if (record[3] == 0x00)
            data += quint8(record[0]);
        extended += record[3] == 0x04;
    }
    QCOMPARE(data, dataBytes);
    QCOMPARE(extended, extendedRecords);
}

QTEST_GUILESS_MAIN(SampleFirmwareTest)
#include "tst_samplefirmware.moc"
