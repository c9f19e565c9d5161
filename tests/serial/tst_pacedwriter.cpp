// The paced writer: pieces bounded by the output queue's room, a time-out
// that counts from the last progress, and an early end when the device is
// gone. Whether a write waited out its time-out shows in the qumo.serial
// trace, which names every write that timed out.
#include "MessageLog.h"
#include "Muldrv32.h"
#include "PtyDevice.h"
#include "SerialLine.h"

#include <QTest>

#include <future>
#include <optional>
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

QStringList timedOutWrites(const MessageLog& log)
{
    return log.of("qumo.serial").filter("write timed out");
}

// A time-out far longer than any wait here: a write that waits it out is
// still running when writeWithoutWaitingOut gives up on it.
constexpr quint16 LongTimeoutMs = 60000;

// The write, run on a thread of its own and waited for generously; nothing
// when it is still running by then.
std::optional<quint32> writeWithoutWaitingOut(SerialLine& line, const QByteArray& bytes)
{
    std::future<quint32> write = std::async(std::launch::async, [&] {
        return line.driver.WriteBytes(bytes.constData(), quint32(bytes.size()), line.port);
    });
    if (write.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::nullopt;
    return write.get();
}

} // namespace

void PacedWriterTest::everyByteValueGoesOut()
{
    SerialLine line;
    QVERIFY(line.open());
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QVERIFY(line.driver.WriteText(all, line.port));
    QCOMPARE(line.device.readExactly(256), all);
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
    SerialLine line;
    line.driver.SetOutBufSize(outBufSize);
    QVERIFY(line.open());
    const QByteArray sent = pattern(size);
    QByteArray received;
    std::thread reader([&] { received = line.device.readExactly(size, 10000); });
    const quint32 written = line.driver.WriteBytes(sent.constData(), quint32(size), line.port);
    reader.join();
    QCOMPARE(written, quint32(size));
    QCOMPARE(received, sent);
}

void PacedWriterTest::deviceThatNeverReadsTimesOut()
{
    SerialLine line;
    line.driver.SetOutputTimeout(300);
    QVERIFY(line.open());
    const QByteArray sent = pattern(256 * 1024);
    MessageLog log(QStringLiteral("qumo.serial=true"));
    const quint32 written = line.driver.WriteBytes(sent.constData(), quint32(sent.size()), line.port);
    QVERIFY2(written > 0 && written < quint32(sent.size()), qPrintable(QString::number(written)));
    // It gave up on the time-out, not at the first full queue.
    QCOMPARE(timedOutWrites(log).size(), 1);
    QVERIFY2(timedOutWrites(log)[0].endsWith(QStringLiteral("with %1 bytes left unsent").arg(sent.size() - written)),
             qPrintable(timedOutWrites(log)[0]));
    QVERIFY(!line.driver.WriteText(sent, line.port));
    QCOMPARE(line.device.readAll(), sent.left(written));
}

// Far more than the line holds, drained in bursts further apart than
// nothing, but closer than the time-out: every burst is progress. With a
// dozen pauses of the reader the whole write lasts several time-outs, so
// it gets through only if each burst restarts the wait.
void PacedWriterTest::slowReaderKeepsTheWriteGoing()
{
    SerialLine line;
    line.driver.SetOutputTimeout(300);
    QVERIFY(line.open());
    const QByteArray sent = pattern(96 * 1024);
    QByteArray received;
    std::thread reader([&] {
        while (received.size() < sent.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const QByteArray burst
                = line.device.readExactly(int(std::min<qsizetype>(8192, sent.size() - received.size())), 2000);
            if (burst.isEmpty())
                break;
            received += burst;
        }
    });
    const quint32 written = line.driver.WriteBytes(sent.constData(), quint32(sent.size()), line.port);
    reader.join();
    QCOMPARE(written, quint32(sent.size()));
    QCOMPARE(received, sent);
}

void PacedWriterTest::vanishedDeviceEndsWriteAtOnce()
{
    SerialLine line;
    line.driver.SetOutputTimeout(LongTimeoutMs);
    QVERIFY(line.open());
    line.device.vanish();
    MessageLog log(QStringLiteral("qumo.serial=true"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(writeWithoutWaitingOut(line, "0401000012345678E7"), std::optional<quint32>(0));
    QCOMPARE(timedOutWrites(log), QStringList());
    line.driver.ClosePort(line.port);
    QVERIFY(!line.driver.IsPortOpen(line.port));
}

void PacedWriterTest::deviceVanishingMidWriteEndsIt()
{
    SerialLine line;
    line.driver.SetOutputTimeout(LongTimeoutMs);
    QVERIFY(line.open());
    const QByteArray sent = pattern(256 * 1024);
    MessageLog log(QStringLiteral("qumo.serial=true"));
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        line.device.vanish();
    });
    const std::optional<quint32> written = writeWithoutWaitingOut(line, sent);
    unplug.join();
    QVERIFY(written);
    QVERIFY(*written < quint32(sent.size()));
    QCOMPARE(timedOutWrites(log), QStringList());
    QCOMPARE(int(line.driver.LastError(line.port).kind), int(portio::ErrorKind::DeviceGone));
}

void PacedWriterTest::lineCheckStopsWithoutModemLines()
{
    SerialLine line;
    line.driver.SetCheckLineStatus(true);
    line.driver.SetOutputTimeout(LongTimeoutMs);
    QVERIFY(line.open());
    // A pseudo-terminal reports no modem line on, like a device that holds
    // them all off: nothing is written and the time-out is not waited for.
    MessageLog log(QStringLiteral("qumo.serial=true"));
    QCOMPARE(writeWithoutWaitingOut(line, "V\r"), std::optional<quint32>(0));
    QCOMPARE(timedOutWrites(log), QStringList());
    QCOMPARE(line.device.readAll(50, 200), QByteArray());
}

QTEST_GUILESS_MAIN(PacedWriterTest)
#include "tst_pacedwriter.moc"
