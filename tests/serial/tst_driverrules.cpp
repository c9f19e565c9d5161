// The driver's rules that need no device: rate table, buffer clamps, the
// XON/XOFF limit, the polling timer's life, port numbers out of range, and
// the serial node that a COM number without a link stands for.
#include "Muldrv32.h"
#include "ports/PosixPortNames.h"

#include <QTest>

// Pins down rules that can be checked with no device attached. Table-driven tests feed one input
// and its expected result per row into the free functions for rates, XON/XOFF limits and node
// names, or into a driver built afresh inside the test. Those drivers are not given a port that
// could open, so the tests may run in any order. Boundary rows sit on both sides of each limit,
// which makes a shifted comparison show up as a failing row.
class DriverRulesTest : public QObject {
    Q_OBJECT
private slots:
    void newDriverHasEverythingClosed();
    void baudRateOfCode_data();
    void baudRateOfCode();
    void bufferSizesAreClamped_data();
    void bufferSizesAreClamped();
    void xonXoffLimit_data();
    void xonXoffLimit();
    void pollingDelayStartsAndRestartsTheTimer();
    void portNumbersOutOfRangeActAsClosed_data();
    void portNumbersOutOfRangeActAsClosed();
    void emptyWritesNeedNoPort();
    void nonTimerMessagesOnlyGetAResult();
    void fallbackNodeOfAPortNumber_data();
    void fallbackNodeOfAPortNumber();
};

void DriverRulesTest::newDriverHasEverythingClosed()
{
    TMultiCommPortDriver driver;
    // The list is indexed by the port number itself, so ports 1 to 256 need 257 entries and entry
    // 0 belongs to no port.
    QCOMPARE(driver.ReceivedText.size(), 257);
    for (const QByteArray& entry : driver.ReceivedText)
        QVERIFY(entry.isEmpty());
    for (int n = 1; n <= MaxPortNumber; ++n)
        QVERIFY(!driver.IsPortOpen(n));
    QVERIFY(!driver.IsPolling());
    QCOMPARE(driver.HwFlow(), hfNONERTSON);
    QCOMPARE(driver.EnableDTROnOpen(), true);
    QCOMPARE(driver.InBufSize(), 2048u);
    QCOMPARE(driver.PollingDelay(), quint16(50));
    QCOMPARE(driver.OutputTimeout(), quint16(500));
}

void DriverRulesTest::baudRateOfCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<quint32>("rate");
    QTest::newRow("zero") << 0 << 0u;
    QTest::newRow("110") << 1 << 110u;
    QTest::newRow("default 9600") << 7 << 9600u;
    QTest::newRow("14400") << 8 << 14400u;
    QTest::newRow("window's 38400") << 10 << 38400u;
    QTest::newRow("256000") << 15 << 256000u;
    // 138 is 128 + 10; without the high bit it is 10, which gives 38400 like the row above. In the
    // same way 128 becomes 0 and 255 becomes 127, and both yield rate 0.
    QTest::newRow("high bit ignored") << 138 << 38400u;
    QTest::newRow("128 has no entry") << 128 << 0u;
    QTest::newRow("16 has no entry") << 16 << 0u;
    QTest::newRow("255 has no entry") << 255 << 0u;
}

void DriverRulesTest::baudRateOfCode()
{
    QFETCH(int, code);
    QFETCH(quint32, rate);
    // The column is an int so that codes print as numbers; each row lies within 0 to 255, so the
    // cast to quint8 changes no value.
    QCOMPARE(BaudRateOfCode(static_cast<quint8>(code)), rate);
}

void DriverRulesTest::bufferSizesAreClamped_data()
{
    QTest::addColumn<quint32>("assigned");
    QTest::addColumn<quint32>("stored");
    // Both limits are inclusive: 128 and 131072 are stored as they are, while 127 is raised and
    // 131073 is lowered to the nearest limit.
    QTest::newRow("0") << 0u << 128u;
    QTest::newRow("127") << 127u << 128u;
    QTest::newRow("128") << 128u << 128u;
    QTest::newRow("4096") << 4096u << 4096u;
    QTest::newRow("131072") << 131072u << 131072u;
    QTest::newRow("131073") << 131073u << 131072u;
    QTest::newRow("max") << 0xFFFFFFFFu << 131072u;
}

void DriverRulesTest::bufferSizesAreClamped()
{
    QFETCH(quint32, assigned);
    QFETCH(quint32, stored);
    TMultiCommPortDriver driver;
    // One table serves both setters because the input and output buffers share the same limits.
    // The sizes read back clamped at once, before a port is opened.
    driver.SetInBufSize(assigned);
    driver.SetOutBufSize(assigned);
    QCOMPARE(driver.InBufSize(), stored);
    QCOMPARE(driver.OutBufSize(), stored);
}

void DriverRulesTest::xonXoffLimit_data()
{
    QTest::addColumn<quint32>("inBufSize");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<int>("limit");
    // The limit is a quarter of the input buffer: 2048 gives 512 and 16384 gives 4096. At 131072
    // the quarter is 32768, which the tag WNT cuts to 4096. The smaller sizes give the same answer
    // for each tag, so only the largest one tells the platforms apart.
    for (const char* tag : {"WNT", "W95", "W32S", "??", ""}) {
        const quint32 version = 0x40000; // NT 4.0, where the cap begins
        const bool capped = QByteArray(tag) == "WNT";
        QTest::addRow("2048 on %s", tag) << 2048u << QByteArray(tag) << version << 512;
        QTest::addRow("16384 on %s", tag) << 16384u << QByteArray(tag) << version << 4096;
        QTest::addRow("131072 on %s", tag) << 131072u << QByteArray(tag) << version << (capped ? 4096 : 32768);
    }
    // The major version is in the high word: 0x30033 is 3 with 0x33 (51) below it, under the
    // 0x40000 threshold, so the quarter stays whole. 0xA0000 is major version 10 and is capped.
    QTest::newRow("131072 on NT 3.51") << 131072u << QByteArray("WNT") << 0x30033u << 32768;
    QTest::newRow("131072 on NT 10") << 131072u << QByteArray("WNT") << 0xA0000u << 4096;
}

void DriverRulesTest::xonXoffLimit()
{
    QFETCH(quint32, inBufSize);
    QFETCH(QByteArray, tag);
    QFETCH(quint32, version);
    QFETCH(int, limit);
    // The leading :: is needed, since inside this member function the plain name would find the
    // test slot and not the free function.
    QCOMPARE(int(::xonXoffLimit(inBufSize, tag, version)), limit);
}

void DriverRulesTest::pollingDelayStartsAndRestartsTheTimer()
{
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(50);
    QVERIFY2(!driver.IsPolling(), "the current value again must not start the timer");
    // Zero is raised to 1, and as 1 differs from the 50 held so far, the assignment counts as a
    // change.
    driver.SetPollingDelay(0);
    QCOMPARE(driver.PollingDelay(), quint16(1));
    QVERIFY2(driver.IsPolling(), "a new value starts the timer even with no port open");
    // Port 7 was not open, yet closing it still stops the timer, so the check for remaining open
    // ports may not be skipped for a closed port.
    driver.ClosePort(7);
    QVERIFY2(!driver.IsPolling(), "closing any port with none open stops the timer");
}

void DriverRulesTest::portNumbersOutOfRangeActAsClosed_data()
{
    QTest::addColumn<int>("port");
    // 0 and 257 are the nearest numbers outside 1 to 256; the other two lie further out on each
    // side.
    QTest::newRow("0") << 0;
    QTest::newRow("-3") << -3;
    QTest::newRow("257") << 257;
    QTest::newRow("300") << 300;
}

void DriverRulesTest::portNumbersOutOfRangeActAsClosed()
{
    QFETCH(int, port);
    TMultiCommPortDriver driver;
    QVERIFY(!driver.OpenPort(port));
    QVERIFY(!driver.IsPortOpen(port));
    QVERIFY(!driver.ApplyPortSettings(port));
    QVERIFY(!driver.PurgePort(true, true, port));
    // A port that is not open reports the largest quint16 as its room, not 0, so a caller can't
    // take 0 as the sign of a closed port.
    QCOMPARE(driver.OutputRoom(port), quint16(65535));
    QCOMPARE(driver.ModemLines(port), quint8(0));
    QVERIFY(!driver.WriteText("V\r", port));
    driver.ClosePort(port);
    QVERIFY(!driver.IsPolling());
    // Had an access by number made the list grow to fit, its size would differ from 257 here.
    QCOMPARE(driver.ReceivedText.size(), 257);
}

void DriverRulesTest::emptyWritesNeedNoPort()
{
    TMultiCommPortDriver driver;
    QCOMPARE(driver.WriteBytes("x", 0, 1), 0u);
    // Nothing to send counts as success even on a closed port. One zero byte is still a byte, so
    // the next call needs an open port and fails.
    QVERIFY(driver.WriteText(QByteArray(), 1));
    QVERIFY(!driver.WriteText(QByteArray(1, '\0'), 1));
}

void DriverRulesTest::nonTimerMessagesOnlyGetAResult()
{
    TMultiCommPortDriver driver;
    int raised = 0;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32) { ++raised; });
    // Result starts at 42 so that the 0 checked below must have been written by PollPorts.
    TPollMessage message{0x0010, 0, 0, 42};
    driver.PollPorts(message);
    QCOMPARE(message.Result, qintptr(0));
    QCOMPARE(raised, 0);
}

void DriverRulesTest::fallbackNodeOfAPortNumber_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("port"); // 0: no COM number falls back to it
    // Port numbers start at 1 and node numbers at 0, so port n falls back to node n - 1: port 11
    // to ttyS10 and port 256 to ttyS255.
    QTest::newRow("first node") << "/dev/ttyS0" << 1;
    QTest::newRow("two digits") << "/dev/ttyS10" << 11;
    QTest::newRow("highest port") << "/dev/ttyS255" << 256;
    // Port 2 stands for ttyS1, so ttyS01 is refused; otherwise the path built from the port would
    // not match the one given.
    QTest::newRow("leading zero") << "/dev/ttyS01" << 0;
    QTest::newRow("no number") << "/dev/ttyS" << 0;
    QTest::newRow("letter after the number") << "/dev/ttyS1a" << 0;
    QTest::newRow("number too long") << "/dev/ttyS99999999999" << 0;
    QTest::newRow("USB adapter") << "/dev/ttyUSB0" << 0;
    QTest::newRow("another folder") << "/tmp/dev/ttyS0" << 0;
}

void DriverRulesTest::fallbackNodeOfAPortNumber()
{
    QFETCH(QString, path);
    QFETCH(int, port);
    QCOMPARE(portio::portOfFallbackNode(path.toStdString()), port);
    // The way back is checked only for real ports, as 0 means that no port belongs to the path.
    if (port > 0)
        QCOMPARE(QString::fromStdString(portio::fallbackNode(port)), path);
}

QTEST_GUILESS_MAIN(DriverRulesTest)
#include "tst_driverrules.moc"
