// The polling receiver: every open port read once a tick into its received
// text, the event raised per read, lowest port first.
#include "Muldrv32.h"
#include "PtyDevice.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

TPollMessage timerMessage(quintptr id = 1)
{
    return TPollMessage{WM_TIMER_MESSAGE, id, 0, 0};
}

// Waits until the device's bytes are in the port's input queue, so that a
// tick called by hand is sure to find them.
void settle()
{
    QTest::qWait(30);
}

} // namespace

class PollingReceiverTest : public QObject {
    Q_OBJECT
private slots:
    void bytesReachReceivedTextOnTheTimer();
    void zeroBytesAreKept();
    void twoPortsInOneTickLowestFirst();
    void withoutHandlerBytesAreReadAndDropped();
    void anyTimerIdentifierPolls();
    void handlerClosingALaterPortTakesEffect();
    void handlerFailureEndsTheTick();
    void nestedEventLoopReentersThePoll();
    void vanishedDeviceIsHarmless();
    void smallBufferReadsInPieces();

private:
    TemporaryPortsFolder portsFolder;
};

void PollingReceiverTest::bytesReachReceivedTextOnTheTimer()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    QByteArray seen;
    driver.SetOnReceiveData([&](QObject* sender, const void* data, quint32 size) {
        QCOMPARE(sender, &driver);
        seen.append(static_cast<const char*>(data), size);
    });
    QVERIFY(driver.OpenPort(1));
    QVERIFY(device.write("V1.23\x10OK\r"));
    QTRY_COMPARE(driver.ReceivedText[1], QByteArray("V1.23\x10OK\r"));
    QCOMPARE(seen, QByteArray("V1.23\x10OK\r"));
    QVERIFY(device.write("more"));
    QTRY_COMPARE(driver.ReceivedText[1], QByteArray("V1.23\x10OK\rmore"));
}

void PollingReceiverTest::zeroBytesAreKept()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(driver.OpenPort(1));
    const QByteArray withZeros("a\0b\0\0c", 6);
    QVERIFY(device.write(withZeros));
    QTRY_COMPARE(driver.ReceivedText[1].size(), 6);
    QCOMPARE(driver.ReceivedText[1], withZeros);
}

void PollingReceiverTest::twoPortsInOneTickLowestFirst()
{
    PtyDevice high(9);
    PtyDevice low(2);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000); // only the ticks below
    QVERIFY(driver.OpenPort(9));
    QVERIFY(driver.OpenPort(2));
    QList<QByteArray> order;
    driver.SetOnReceiveData([&](QObject*, const void* data, quint32 size) {
        order.append(QByteArray(static_cast<const char*>(data), size));
    });
    QVERIFY(high.write("nine"));
    QVERIFY(low.write("two"));
    settle();
    TPollMessage tick = timerMessage();
    driver.PollPorts(tick);
    QCOMPARE(order, (QList<QByteArray>{"two", "nine"}));
    QCOMPARE(driver.ReceivedText[2], QByteArray("two"));
    QCOMPARE(driver.ReceivedText[9], QByteArray("nine"));
}

void PollingReceiverTest::withoutHandlerBytesAreReadAndDropped()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000);
    QVERIFY(driver.OpenPort(1));
    QVERIFY(device.write("dropped"));
    settle();
    TPollMessage tick = timerMessage();
    driver.PollPorts(tick);
    QVERIFY(driver.ReceivedText[1].isEmpty());

    int raised = 0;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32) { ++raised; });
    driver.PollPorts(tick);
    QCOMPARE(raised, 0); // the dropped bytes were read, not left queued
    QVERIFY(device.write("kept"));
    settle();
    driver.PollPorts(tick);
    QCOMPARE(driver.ReceivedText[1], QByteArray("kept"));
}

void PollingReceiverTest::anyTimerIdentifierPolls()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000);
    driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(driver.OpenPort(1));
    QVERIFY(device.write("x"));
    settle();
    TPollMessage tick = timerMessage(77);
    driver.PollPorts(tick);
    QCOMPARE(driver.ReceivedText[1], QByteArray("x"));
    QCOMPARE(tick.Result, qintptr(0));
}

void PollingReceiverTest::handlerClosingALaterPortTakesEffect()
{
    PtyDevice one(1);
    PtyDevice two(2);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000);
    QVERIFY(driver.OpenPort(1));
    QVERIFY(driver.OpenPort(2));
    int raised = 0;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32) {
        ++raised;
        driver.ClosePort(2);
    });
    QVERIFY(one.write("a"));
    QVERIFY(two.write("b"));
    settle();
    TPollMessage tick = timerMessage();
    driver.PollPorts(tick);
    QCOMPARE(raised, 1);
    QVERIFY(driver.ReceivedText[2].isEmpty());
}

void PollingReceiverTest::handlerFailureEndsTheTick()
{
    PtyDevice one(1);
    PtyDevice two(2);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000);
    QVERIFY(driver.OpenPort(1));
    QVERIFY(driver.OpenPort(2));
    bool fail = true;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32) {
        if (fail)
            throw std::runtime_error("List index out of bounds (2)");
    });
    QVERIFY(one.write("a"));
    QVERIFY(two.write("b"));
    settle();
    TPollMessage tick = timerMessage();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, driver.PollPorts(tick));
    QCOMPARE(driver.ReceivedText[1], QByteArray("a"));
    QVERIFY2(driver.ReceivedText[2].isEmpty(), "the ports after the failure wait for the next tick");
    fail = false;
    driver.PollPorts(tick);
    QCOMPARE(driver.ReceivedText[2], QByteArray("b"));
}

void PollingReceiverTest::nestedEventLoopReentersThePoll()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(10);
    QVERIFY(driver.OpenPort(1));
    int depth = 0;
    int deepest = 0;
    bool boxShown = false;
    QByteArray outerData;
    driver.SetOnReceiveData([&](QObject*, const void* data, quint32 size) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (!boxShown) {
            boxShown = true;
            outerData = QByteArray(static_cast<const char*>(data), size);
            // Like a modal box: the loop runs on while the handler waits.
            QEventLoop box;
            QTimer::singleShot(0, [&] { device.write("inner"); });
            QTimer::singleShot(2000, &box, &QEventLoop::quit);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &box, [&] {
                if (driver.ReceivedText[1].endsWith("inner"))
                    box.quit();
            });
            poll.start(5);
            box.exec();
        }
        --depth;
    });
    QVERIFY(device.write("outer"));
    QTRY_COMPARE(driver.ReceivedText[1], QByteArray("outerinner"));
    QTRY_COMPARE(depth, 0);
    QCOMPARE(deepest, 2);
    QCOMPARE(outerData, QByteArray("outer"));
}

void PollingReceiverTest::vanishedDeviceIsHarmless()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    int raised = 0;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32) { ++raised; });
    QVERIFY(driver.OpenPort(1));
    QVERIFY(device.write("last words"));
    QTRY_COMPARE(driver.ReceivedText[1], QByteArray("last words"));
    device.vanish();
    QTest::qWait(200); // several ticks on a hung-up line
    QCOMPARE(driver.ReceivedText[1], QByteArray("last words"));
    QVERIFY(driver.IsPortOpen(1));
    driver.ClosePort(1);
    QVERIFY(!driver.IsPortOpen(1));
    QVERIFY(!driver.IsPolling());
}

void PollingReceiverTest::smallBufferReadsInPieces()
{
    PtyDevice device(1);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000);
    driver.SetInBufSize(128);
    QList<quint32> sizes;
    driver.SetOnReceiveData([&](QObject*, const void*, quint32 size) { sizes.append(size); });
    QVERIFY(driver.OpenPort(1));
    QByteArray block(300, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i);
    QVERIFY(device.write(block));
    settle();
    TPollMessage tick = timerMessage();
    for (int i = 0; i < 3; ++i)
        driver.PollPorts(tick);
    QCOMPARE(sizes, (QList<quint32>{128, 128, 44}));
    QCOMPARE(driver.ReceivedText[1], block);
}

QTEST_GUILESS_MAIN(PollingReceiverTest)
#include "tst_pollingreceiver.moc"
