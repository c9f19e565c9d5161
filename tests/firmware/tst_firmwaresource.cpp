// What qumo-upload reads from a file: the window's format by the window's
// rules, Intel HEX as toolchains write it, and the conversion between them.
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareSource.h"
#include "firmware/IntelHexReader.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// One record as hex digits without the colon: count 04, address 0100, type 00, four data bytes,
// checksum E7. The bytes before the checksum add up to 119 hex; E7 brings the low byte 19 to zero.
// A change to a digit here needs a new checksum, or rows meant to pass will fail.
const QByteArray FirstRecord = "0401000012345678E7";
// Follows on from FirstRecord: 0100 plus four data bytes gives address 0104.
const QByteArray SecondRecord = "020104009ABCA3";
const QByteArray EndOfFile = "00000001FF";

} // namespace

// Qt Test runs the private slots, and a function with a _data partner runs once for each row that
// the partner adds. The tests go from reading records, through loading a file from disk, to
// converting it; those that call load() first put their bytes on disk with write(), so the real
// file path is exercised.
class FirmwareSourceTest : public QObject {
    Q_OBJECT
private slots:
    void intelHex_data();
    void intelHex();
    void load_data();
    void load();
    void notText_data();
    void notText();
    void givenVersion_data();
    void givenVersion();
    void conversionLoadsInTheWindowsRules();
    void addressOf_data();
    void addressOf();

private:
    QString write(const QByteArray& text, const QString& name = QString());
    // Holds the written files and removes them when the test object is destroyed.
    QTemporaryDir dir;
    int files = 0;
};

// Returns the path of a file holding exactly these bytes. Without a name it makes one from the
// counter, such as f1.hex, so rows don't share a file; a given name is used again and its old
// content truncated. The QFile closes on return, so the data is flushed before the caller loads
// it.
QString FirmwareSourceTest::write(const QByteArray& text, const QString& name)
{
    ++files;
    QFile file(dir.filePath(name.isEmpty() ? QStringLiteral("f%1.hex").arg(files) : name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write a test file");
    return file.fileName();
}

void FirmwareSourceTest::intelHex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("records");
    // Counted from 1; 0 stands for no fault.
    QTest::addColumn<int>("faultLine");
    QTest::addColumn<QString>("fault");

    const QByteArray good = ":" + FirstRecord + "\r\n:" + SecondRecord + "\r\n:" + EndOfFile + "\r\n";
    // The expected 3 counts the end-of-file record too.
    QTest::newRow("as toolchains write it") << good << 3 << 0 << "";
    QTest::newRow("lower case, LF, blank lines after the end") << good.toLower().replace("\r", "") + "\n\n" << 3 << 0 << "";
    // Types 04 and 03 carry no program data, yet each counts as a record.
    QTest::newRow("extended address and start records")
        << ":020000040000FA\n:0400000300003800C1\n:" + EndOfFile << 3 << 0 << "";
    QTest::newRow("no colon") << ":" + FirstRecord + "\n" + SecondRecord + "\n:" + EndOfFile << 0 << 2 << "colon";
    QTest::newRow("checksum") << ":" + FirstRecord + "\n:020104009ABCA4\n:" + EndOfFile << 0 << 2 << "checksum";
    // The checksum is right for these bytes (they add up to 15E hex, and A2 completes it), so only
    // the count of 03 against two data bytes can be at fault.
    QTest::newRow("byte count longer than the record")
        << ":" + FirstRecord + "\n:030104009ABCA2\n:" + EndOfFile << 0 << 2 << "byte count says 3 data bytes, the record holds 2";
    QTest::newRow("odd digits") << ":" + FirstRecord + "0\n:" + EndOfFile << 0 << 1 << "even number";
    // Eight digits are even in number but one byte short of the smallest record, which has ten;
    // the same message covers both cases.
    QTest::newRow("too short") << QByteArray(":00000001\n") << 0 << 1 << "even number";
    QTest::newRow("not a digit") << ":04010000123456G8E7\n:" + EndOfFile << 0 << 1 << "not a hexadecimal digit";
    // The checksum FA is valid for type 06, so the type alone is refused.
    QTest::newRow("unknown type") << QByteArray(":00000006FA\n:" + EndOfFile) << 0 << 1 << "unknown record type 06";
    // The blank isn't trimmed: it makes 19 characters out of 18.
    QTest::newRow("trailing blank") << ":" + FirstRecord + " \n:" + EndOfFile << 0 << 1 << "even number";
    // The fault is put on the last record's line, not on the empty one after the final newline.
    QTest::newRow("no end-of-file record") << ":" + FirstRecord + "\n:" + SecondRecord + "\n" << 0 << 2
                                           << "without an end-of-file record";
    QTest::newRow("record after the end") << ":" + EndOfFile + "\n:" + FirstRecord + "\n" << 0 << 2
                                          << "after the end-of-file record";
}

void FirmwareSourceTest::intelHex()
{
    QFETCH(QByteArray, text);
    // Each row starts with a colon, so damaged text must still be recognised as Intel HEX and get
    // a fault that names its line.
    QVERIFY(IntelHexReader::looksLikeIntelHex(text));
    const IntelHexReader::Result result = IntelHexReader::read(text);
    // Multiplying by ok() gives 0 for any faulty text, so the rows don't depend on how many
    // records were collected before the fault.
    QTEST(int(result.recordLines.size()) * int(result.ok()), "records");
    QTEST(result.faultLine, "faultLine");
    QFETCH(QString, fault);
    if (fault.isEmpty())
        QVERIFY2(result.ok(), qPrintable(result.fault));
    else
        QVERIFY2(result.fault.contains(fault), qPrintable(result.fault));
}

void FirmwareSourceTest::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("error");

    QTest::newRow("window's file") << FirstRecord + "\r\n" + SecondRecord + "\r\n1.23\r\n" << QByteArray("1.23") << "";
    // Address 0200 with a matching checksum, E6, so that the address rule is what fails.
    QTest::newRow("window's file: first line") << QByteArray("0402000012345678E6\r\n1.23") << QByteArray()
                                               << "line 1: characters 3 to 6 must read 0100";
    QTest::newRow("window's file: checksum") << FirstRecord + "\r\n020104009ABCA4\r\n1.23" << QByteArray()
                                             << "line 2: the checksum pair does not match";
    QTest::newRow("window's file: empty line") << FirstRecord + "\r\n\r\n" + SecondRecord + "\r\n1.23" << QByteArray()
                                               << "line 2: too short";
    QTest::newRow("window's file: unreadable pair") << FirstRecord + "\r\n02010X009ABCA3\r\n1.23" << QByteArray()
                                                    << "line 2: a pair that is not two hexadecimal digits";
    QTest::newRow("window's file: unconvertible odd line")
        << FirstRecord + "\r\n01ZFF\r\n1.23" << QByteArray() << "line 2: a character that is not a hexadecimal digit";
    QTest::newRow("window's file: only a version line") << QByteArray("1.23\r\n") << QByteArray()
                                                        << "the file holds one line only; it needs record lines";
    QTest::newRow("window's file: a byte-order mark") << "\xEF\xBB\xBF" + FirstRecord + "\r\n1.23\r\n" << QByteArray()
                                                      << "line 1: the file starts with a UTF-8 byte-order mark";
    QTest::newRow("empty") << QByteArray() << QByteArray() << "the file is empty";
    // Intel HEX carries no version, and none is given to load() here.
    QTest::newRow("Intel HEX: version unknown") << ":" + FirstRecord + "\n:" + EndOfFile << QByteArray("unknown") << "";
    // The extended address record comes first in the file, so its own address field, 0000, is the
    // one held against 0100.
    QTest::newRow("Intel HEX: first record elsewhere")
        << ":020000040000FA\n:" + FirstRecord + "\n:" + EndOfFile << QByteArray()
        << "line 1: the first record loads at 0000; the bootloader takes the first record at 0100";
    QTest::newRow("Intel HEX: fault on a later line") << ":" + FirstRecord + "\n:" + FirstRecord + "0\n:" + EndOfFile
                                                      << QByteArray() << "line 2:";
}

void FirmwareSourceTest::load()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const FirmwareSource::Loaded loaded = FirmwareSource::load(write(text));
    if (!error.isEmpty()) {
        QVERIFY(!loaded.firmware);
        // Only the start is compared, so a row may leave out the rest of a message.
        QVERIFY2(loaded.error.startsWith(error), qPrintable(loaded.error));
        return;
    }
    QVERIFY2(loaded.firmware, qPrintable(loaded.error));
    QTEST(loaded.firmware->version, "version");
    // Records are kept as raw bytes, count and checksum included, not as hex text.
    QCOMPARE(loaded.firmware->records.first(), QByteArray::fromHex(FirstRecord));
}

void FirmwareSourceTest::notText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    const QString binary = "not a HEX text file: it holds binary data (a raw image such as a .bin?); upload the Intel "
                           "HEX file that the toolchain writes";
    // The literal is split after \x7f because E is a hex digit and would join the escape. The
    // length is explicit because the bytes include zeros, at which QByteArray would otherwise
    // stop.
    const QByteArray elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x28\0", 20);
    QTest::newRow("an ELF executable") << elf << "blink.elf"
                                       << "an ELF executable, not a HEX text file; make one with "
                                          "\"objcopy -O ihex blink.elf blink.hex\"";
    // The suggested output gets another name, since blink.hex is already the input and objcopy
    // would write over it.
    QTest::newRow("an ELF executable named .hex") << elf << "blink.hex"
                                                  << "an ELF executable, not a HEX text file; make one with "
                                                     "\"objcopy -O ihex blink.hex blink-ihex.hex\"";
    // An AVR vector table: its first zero byte would end the window's text
    // after three bytes that no rule could quote sensibly.
    QTest::newRow("an image with control bytes") << QByteArray("\x0c\x94\x34\x00\x0c\x94\x51\x00", 8) << "blink.bin"
                                                 << binary;
    // Cut at its first zero byte this would look empty, but it must be reported as binary data,
    // not as an empty file.
    QTest::newRow("an image that begins with a zero byte") << QByteArray("\0\x20\0\x20\x41\x01", 6) << "blink.bin"
                                                           << binary;
}

void FirmwareSourceTest::notText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    // The name matters here: the ELF message quotes it in the objcopy command.
    const FirmwareSource::Loaded loaded = FirmwareSource::load(write(content, name));
    QVERIFY(!loaded.firmware);
    QTEST(loaded.error, "error");
}

void FirmwareSourceTest::givenVersion_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QString>("error");
    const QByteArray windowFile = FirstRecord + "\r\n" + SecondRecord + "\r\n1.23\r\n";
    const QByteArray intelHex = ":" + FirstRecord + "\n:" + EndOfFile;
    // A version that contradicts the file's own is refused; the next row shows that repeating the
    // same one is accepted.
    QTest::newRow("window's file, another version") << windowFile << QByteArray("1.24")
                                                    << "it carries its own version 1.23; --firmware-version is for "
                                                       "Intel HEX files, which carry none";
    QTest::newRow("window's file, its own version") << windowFile << QByteArray("1.23") << "";
    QTest::newRow("Intel HEX") << intelHex << QByteArray("1.24") << "";
}

void FirmwareSourceTest::givenVersion()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, given);
    const FirmwareSource::Loaded loaded = FirmwareSource::load(write(text), given);
    QTEST(loaded.error, "error");
    if (loaded.firmware)
        QCOMPARE(loaded.firmware->version, given);
}

void FirmwareSourceTest::conversionLoadsInTheWindowsRules()
{
    const QByteArray hex = ":" + FirstRecord + "\r\n:" + SecondRecord + "\r\n:" + EndOfFile + "\r\n";
    const FirmwareSource::Loaded source = FirmwareSource::load(write(hex), "2.0-rc1");
    QVERIFY(source.firmware);
    const QByteArray converted = FirmwareSource::windowFileText(*source.firmware);
    // The window's own checks, on the lines the window would read.
    const FirmwareFile::TCheckedLines checked = FirmwareFile::checkLines(FirmwareFile::splitLines(converted));
    QCOMPARE(checked.fault, FirmwareFile::TFault::None);
    // The checked lines are the records as bytes, with the version as the last entry.
    QCOMPARE(checked.lines, source.firmware->records + QByteArrayList{"2.0-rc1"});
    // The passed lines are hex text without colons or the version, and the end-of-file record is
    // among them.
    QCOMPARE(checked.passedLines, (QByteArrayList{FirstRecord, SecondRecord, EndOfFile}));
}

void FirmwareSourceTest::addressOf_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("address");
    QTest::newRow("first record") << QByteArray::fromHex(FirstRecord) << "0100";
    // Bytes 1 and 2, AB and 04, are read in that order. The last byte isn't a valid checksum,
    // which addressOf() doesn't mind.
    QTest::newRow("high byte first") << QByteArray::fromHex("02AB0400CDEF00") << "AB04";
    // Three bytes are the least that hold a whole address; the next row has two.
    QTest::newRow("count and address only") << QByteArray::fromHex("02FFFE") << "FFFE";
    QTest::newRow("no whole address") << QByteArray::fromHex("0201") << "none";
    QTest::newRow("empty") << QByteArray() << "none";
}

void FirmwareSourceTest::addressOf()
{
    QFETCH(QByteArray, record);
    QTEST(FirmwareSource::addressOf(record), "address");
}

// Runs without a GUI, so no display is needed. The moc include after it supplies the meta-object
// code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(FirmwareSourceTest)
#include "tst_firmwaresource.moc"
