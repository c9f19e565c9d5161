// What a reply line means, the texts built from replies, and which record
// ends the firmware.
#include "protocol/BootloaderProtocol.h"

#include <QTest>

using namespace BootloaderProtocol;
// Lets ReplyKind values be stored in a test table's column and fetched back with their own type.
// The macro has to stand outside any namespace and class, ahead of the table that uses it, and
// takes the fully qualified name. The tables below then drive the protocol functions with byte
// strings alone: reply lines are sorted into kinds and searched for a version, and firmware
// records are tested for being the last.
Q_DECLARE_METATYPE(BootloaderProtocol::ReplyKind)

class BootloaderProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void kindOf_data();
    void kindOf();
    void deviceVersion_data();
    void deviceVersion();
    void confirmationText();
    void isEndRecord_data();
    void isEndRecord();
};

void BootloaderProtocolTest::kindOf_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ReplyKind>("kind");
    QTest::newRow("V alone") << QByteArray("V") << ReplyKind::Version;
    QTest::newRow("version") << QByteArray("V1.23\x10OK") << ReplyKind::Version;
    QTest::newRow("F1") << QByteArray("F1") << ReplyKind::ProgrammingMode;
    QTest::newRow("F1OK") << QByteArray("F1OK") << ReplyKind::ProgrammingMode;
    QTest::newRow("F alone") << QByteArray("F") << ReplyKind::Ignored;
    QTest::newRow("F2") << QByteArray("F2") << ReplyKind::Ignored;
    QTest::newRow("OK") << QByteArray("OK") << ReplyKind::Acknowledgement;
    QTest::newRow("O alone") << QByteArray("O") << ReplyKind::Ignored;
    QTest::newRow("OX") << QByteArray("OX") << ReplyKind::Ignored;
    QTest::newRow("NO") << QByteArray("NO") << ReplyKind::NegativeAcknowledgement;
    // The line is judged from its start, so the OK that ends a refusal must not make it an
    // acknowledgement.
    QTest::newRow("NOOK") << QByteArray("NOOK") << ReplyKind::NegativeAcknowledgement;
    QTest::newRow("N alone") << QByteArray("N") << ReplyKind::Ignored;
    QTest::newRow("lower case") << QByteArray("ok") << ReplyKind::Ignored;
    QTest::newRow("empty") << QByteArray() << ReplyKind::Ignored;
}

void BootloaderProtocolTest::kindOf()
{
    QFETCH(QByteArray, line);
    QFETCH(ReplyKind, kind);
    // The namespace has to be spelt out despite the using directive: inside this class the plain
    // name finds the test function kindOf, which hides the protocol's. The other tests qualify
    // their calls for the same reason.
    QCOMPARE(BootloaderProtocol::kindOf(line), kind);
}

void BootloaderProtocolTest::deviceVersion_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("one-line reply") << QByteArray("V1.23\x10OK") << QByteArray("1.23");
    // The version is what stands between the V and the byte 0x10. Without that byte the end is
    // unknown, so the result is empty rather than a possibly cut-off 1.23.
    QTest::newRow("no terminator") << QByteArray("V1.23") << QByteArray();
    QTest::newRow("terminator second") << QByteArray("V\x10OK") << QByteArray();
    // The literal is split because b is a hex digit: written in one piece, the escape would run on
    // as \x10b instead of ending at \x10.
    QTest::newRow("first terminator counts") << QByteArray("Va\x10" "b\x10") << QByteArray("a");
}

void BootloaderProtocolTest::deviceVersion()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, version);
    QCOMPARE(BootloaderProtocol::deviceVersion(line), version);
}

void BootloaderProtocolTest::isEndRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("end");
    // The type is the fourth byte, after the count and the two address bytes.
    QTest::newRow("end of file") << QByteArray::fromHex("00000001FF") << true;
    QTest::newRow("end of file at another address") << QByteArray::fromHex("00010001FE") << true;
    QTest::newRow("data") << QByteArray::fromHex("0401000012345678E7") << false;
    // Here the 01 is the low address byte, at index 2, and the type at index 3 is 00. Reading one
    // byte too early would end the firmware at this record.
    QTest::newRow("data at 0001") << QByteArray::fromHex("020001001234B7") << false;
    QTest::newRow("data whose first byte is 01") << QByteArray::fromHex("0101000001FD") << false;
    QTest::newRow("extended linear address") << QByteArray::fromHex("020000040000FA") << false;
    // Three bytes stop just short of the type at index 3, so the length must be checked before
    // that byte is read.
    QTest::newRow("no type byte") << QByteArray::fromHex("000000") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void BootloaderProtocolTest::isEndRecord()
{
    QFETCH(QByteArray, record);
    QTEST(BootloaderProtocol::isEndRecord(record), "end");
}

void BootloaderProtocolTest::confirmationText()
{
    // The current version goes first and the new one second; swapped arguments would still
    // compile, and only the expected text tells them apart. Its lines are parted by \r, not \n.
    QCOMPARE(BootloaderProtocol::confirmationText("1.00", "1.23"),
             QByteArray("Check if the new firmware is of the same family as the current firmware\rand check if the "
                        "firmware version is a later version than the current one.\r\rCurrent version: 1.00\r"
                        "New version    : 1.23\r\rAre you sure you want to overwrite the current loaded firmware?"));
}

QTEST_GUILESS_MAIN(BootloaderProtocolTest)
#include "tst_bootloaderprotocol.moc"
