// The simulated bootloader's protocol: conversations of host bytes and the
// replies and image they must give. An empty step stands for a silence.
#include "BootloaderDevice.h"

#include <QTest>

namespace {

const QByteArray Record0 = QByteArray::fromHex("0401000012345678E7");
const QByteArray Record1 = QByteArray::fromHex("020104009ABCA3");
const QByteArray BadRecord1 = QByteArray::fromHex("020104009ABCA4");
const QByteArray EndOfFile = QByteArray::fromHex("00000001FF");

} // namespace

class BootloaderDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void conversation_data();
    void conversation();
    void vanishesAfterTheGivenRecords();
    void injectedFaults_data();
    void injectedFaults();
};

void BootloaderDeviceTest::conversation_data()
{
    QTest::addColumn<bool>("twoLine");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("complete");

    QTest::newRow("version") << false << false << QByteArrayList{"V\r"} << QByteArray("V1.00\x10OK\r") << QByteArray()
                             << false;
    QTest::newRow("whole upload") << false << false << QByteArrayList{"V\r", "F1\r", Record0, Record1, EndOfFile}
                                  << QByteArray("V1.00\x10OK\rF1OK\rOK\rOK\rOK\r") << Record0 + Record1 + EndOfFile
                                  << true;
    QTest::newRow("repeated record kept once") << false << false << QByteArrayList{"F1\r", Record0, Record0, EndOfFile}
                                               << QByteArray("F1OK\rOK\rOK\rOK\r") << Record0 + EndOfFile << true;
    QTest::newRow("bad checksum rejected") << false << false << QByteArrayList{"F1\r", Record0, BadRecord1, Record1}
                                           << QByteArray("F1OK\rOK\rNOOK\rOK\r") << Record0 + Record1 << false;
    QTest::newRow("record in pieces") << false << false << QByteArrayList{"F1\r", Record0.left(3), Record0.mid(3)}
                                      << QByteArray("F1OK\rOK\r") << Record0 << false;
    QTest::newRow("two records in one chunk") << false << false << QByteArrayList{"F1\r", Record0 + Record1}
                                              << QByteArray("F1OK\rOK\rOK\r") << Record0 + Record1 << false;
    QTest::newRow("F1 again after a lost reply") << false << false << QByteArrayList{"F1\r", "F1\r", QByteArray(), Record0}
                                                 << QByteArray("F1OK\rF1OK\rOK\r")
                                                 << Record0 << false;
    QTest::newRow("broken record dropped at silence")
        << false << false << QByteArrayList{"F1\r", Record1.left(4), QByteArray(), Record0}
        << QByteArray("F1OK\rOK\r") << Record0 << false;
    QTest::newRow("new upload's V during records")
        << false << false << QByteArrayList{"F1\r", Record0, "V\r", QByteArray(), "F1\r", Record1}
        << QByteArray("F1OK\rOK\rV1.00\x10OK\rF1OK\rOK\r") << Record1 << false;
    QTest::newRow("already active") << false << true << QByteArrayList{Record0, EndOfFile}
                                    << QByteArray("OK\rOK\r") << Record0 + EndOfFile << true;
    QTest::newRow("two-line replies") << true << false << QByteArrayList{"V\r", "F1\r", BadRecord1, Record0}
                                      << QByteArray("V1.00\x10\rOK\rF1\rOK\rNO\rOK\rOK\r") << Record0 << false;
}

void BootloaderDeviceTest::conversation()
{
    QFETCH(bool, twoLine);
    QFETCH(bool, active);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, image);
    QFETCH(bool, complete);

    DeviceOptions options;
    options.twoLineReplies = twoLine;
    options.startActive = active;
    BootloaderDevice device(options);
    QByteArray sent;
    for (const QByteArray& step : steps)
        sent += (step.isEmpty() ? device.silence() : device.receive(step)).join();
    QCOMPARE(sent, replies);
    QCOMPARE(device.image(), image);
    QCOMPARE(device.imageComplete(), complete);
}

void BootloaderDeviceTest::vanishesAfterTheGivenRecords()
{
    DeviceOptions options;
    options.vanishAfterRecords = 1;
    BootloaderDevice device(options);
    QCOMPARE(device.receive("F1\r").join(), QByteArray("F1OK\r"));
    QVERIFY(!device.shouldVanish());
    QCOMPARE(device.receive(Record0 + Record1).join(), QByteArray());
    QVERIFY(device.shouldVanish());
    QCOMPARE(device.image(), Record0);
}

void BootloaderDeviceTest::injectedFaults_data()
{
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("reject");
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("corrupted");
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("every reply dropped") << 1.0 << 0.0 << 0.0 << QByteArray() << 0 << 0 << Record0 + Record1;
    QTest::newRow("every record rejected") << 0.0 << 1.0 << 0.0 << QByteArray("NOOK\rNOOK\r") << 2 << 0
                                           << QByteArray();
    QTest::newRow("every record garbled") << 0.0 << 0.0 << 1.0 << QByteArray("NOOK\rNOOK\r") << 2 << 2
                                          << QByteArray();
}

void BootloaderDeviceTest::injectedFaults()
{
    QFETCH(double, drop);
    QFETCH(double, reject);
    QFETCH(double, corrupt);
    QFETCH(QByteArray, replies);
    QFETCH(int, rejected);
    QFETCH(int, corrupted);
    QFETCH(QByteArray, image);
    DeviceOptions options;
    options.startActive = true;
    options.dropReplyRate = drop;
    options.rejectRate = reject;
    options.corruptRate = corrupt;
    BootloaderDevice device(options);
    QCOMPARE(device.receive(Record0 + Record1).join(), replies);
    QCOMPARE(device.image(), image);
    QCOMPARE(device.stats().recordsRejected, rejected);
    QCOMPARE(device.stats().recordsCorrupted, corrupted);
}

QTEST_GUILESS_MAIN(BootloaderDeviceTest)
#include "tst_bootloaderdevice.moc"
