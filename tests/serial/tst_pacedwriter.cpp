// The paced writer: pieces bounded by the output queue's room, a time-out
// that counts from the last progress, and an early end when the device is gone.
#include "Muldrv32.h"
#include "PtyDevice.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

class PacedWriterTest : public QObject {
    Q_OBJECT
private slots:
    void everyByteValueGoesOut();
    void largeWriteArrivesWhole_data();
    void largeWriteArrivesWhole();
    void deviceThatNeverReadsTimesOut();
    void slowReaderKeepsTheWriteGoing();
    void vanishedDeviceEndsWriteAtOnce();
    void deviceVanishingMidWriteEndsIt();
    void lineCheckStopsWithoutModemLines();

private:
    TemporaryPortsFolder portsFolder;
};

namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

} // namespace

void PacedWriterTest::everyByteValueGoesOut()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    QVERIFY(driver.OpenPort(1));
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QVERIFY(driver.WriteText(all, 1));
    QCOMPARE(device.readExactly(256), all);
}

void PacedWriterTest::largeWriteArrivesWhole_data()
{
    QTest::addColumn<quint32>("outBufSize");
    QTest::addColumn<int>("size");
    QTest::newRow("3000 bytes, default queue") << 2048u << 3000;
    QTest::newRow("3000 bytes, smallest queue") << 128u << 3000;
    QTest::newRow("100 KiB, default queue") << 2048u << 100 * 1024;
}

void PacedWriterTest::largeWriteArrivesWhole()
{
    QFETCH(quint32, outBufSize);
    QFETCH(int, size);
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetOutBufSize(outBufSize);
    QVERIFY(driver.OpenPort(1));
    const QByteArray sent = pattern(size);
    QByteArray received;
    std::thread reader([&] { received = device.readExactly(size, 10000); });
    const quint32 written = driver.WriteBytes(sent.constData(), quint32(size), 1);
    reader.join();
    QCOMPARE(written, quint32(size));
    QCOMPARE(received, sent);
}

void PacedWriterTest::deviceThatNeverReadsTimesOut()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetOutputTimeout(300);
    QVERIFY(driver.OpenPort(1));
    const QByteArray sent = pattern(256 * 1024);
    QElapsedTimer clock;
    clock.start();
    const quint32 written = driver.WriteBytes(sent.constData(), quint32(sent.size()), 1);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(written > 0 && written < quint32(sent.size()), qPrintable(QString::number(written)));
    QVERIFY2(elapsed > 300, qPrintable(QString::number(elapsed)));
    QVERIFY(!driver.WriteText(sent, 1));
    QCOMPARE(device.readAll(), sent.left(written));
}

void PacedWriterTest::slowReaderKeepsTheWriteGoing()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetOutputTimeout(300);
    QVERIFY(driver.OpenPort(1));
    // Far more than the line holds, drained in bursts further apart than
    // nothing, but closer than the time-out: every burst is progress.
    const QByteArray sent = pattern(96 * 1024);
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] {
        while (received.size() < sent.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const QByteArray burst = device.readExactly(int(std::min<qsizetype>(8192, sent.size() - received.size())), 2000);
            if (burst.isEmpty())
                break;
            received += burst;
        }
    });
    const quint32 written = driver.WriteBytes(sent.constData(), quint32(sent.size()), 1);
    reader.join();
    QCOMPARE(written, quint32(sent.size()));
    QCOMPARE(received, sent);
    QVERIFY2(clock.elapsed() > 300, "the whole write outlasted one time-out, so progress restarted the wait");
}

void PacedWriterTest::vanishedDeviceEndsWriteAtOnce()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    QVERIFY(driver.OpenPort(1));
    device.vanish();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i)
        QVERIFY(!driver.WriteText("0401000012345678E7", 1));
    QVERIFY2(clock.elapsed() < driver.OutputTimeout(), qPrintable(QString::number(clock.elapsed())));
    driver.ClosePort(1);
    QVERIFY(!driver.IsPortOpen(1));
}

void PacedWriterTest::deviceVanishingMidWriteEndsIt()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetOutputTimeout(5000);
    QVERIFY(driver.OpenPort(1));
    const QByteArray sent = pattern(256 * 1024);
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        device.vanish();
    });
    QElapsedTimer clock;
    clock.start();
    const quint32 written = driver.WriteBytes(sent.constData(), quint32(sent.size()), 1);
    const qint64 elapsed = clock.elapsed();
    unplug.join();
    QVERIFY(written < quint32(sent.size()));
    QVERIFY2(elapsed < 2500, qPrintable(QStringLiteral("%1 ms against a 5000 ms time-out").arg(elapsed)));
}

void PacedWriterTest::lineCheckStopsWithoutModemLines()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetCheckLineStatus(true);
    QVERIFY(driver.OpenPort(1));
    // A pseudo-terminal reports no modem line on, like a device that holds
    // them all off: nothing is written and the time-out is not waited for.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(driver.WriteBytes("V\r", 2, 1), 0u);
    QVERIFY(clock.elapsed() < driver.OutputTimeout());
    QCOMPARE(device.readAll(50, 200), QByteArray());
}

QTEST_GUILESS_MAIN(PacedWriterTest)
#include "tst_pacedwriter.moc"
