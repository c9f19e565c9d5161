// The polling receiver: every open port read once a tick into its received
// text, the event raised per read, lowest port first.
#include "Muldrv32.h"
#include "PtyDevice.h"
#include "SerialLine.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <stdexcept>

namespace {

// Exercises the driver's poll over pseudo-terminals, from bytes written on the device side to the
// receive handler and ReceivedText. Some tests let the driver's own timer tick while a QTRY macro
// runs the event loop. Others set a delay of 60000 ms, write, call settle and then pass this
// message to PollPorts, so that they decide how many ticks happen. In both cases a handler must be
// set before the bytes are read, or they don't reach ReceivedText.
TPollMessage timerMessage(quintptr id = 1)
{
    return TPollMessage{WM_TIMER_MESSAGE, id, 0, 0};
}

// Waits until the device's bytes are in the port's input queue, so that a
// tick called by hand is sure to find them.
void settle()
{
    // qWait runs the event loop, so a driver timer with a short delay could fire here and take the
    // bytes first. Tests that count ticks therefore lengthen the delay or turn the timer off.
    QTest::qWait(30);
}

} // namespace

// Each test builds its own line or driver, so no port state passes from one to the next. Handlers
// capture the test's locals by reference, so those locals must outlive every tick that can call
// the handler.
class PollingReceiverTest : public QObject {
    Q_OBJECT
private slots:
    void bytesReachReceivedTextOnTheTimer();
    void zeroBytesAreKept();
    void takeHandsOverEachByteOnce();
    void twoPortsInOneTickLowestFirst();
    void withoutHandlerBytesAreReadAndDropped();
    void anyTimerIdentifierPolls();
    void handlerClosingALaterPortTakesEffect();
    void handlerFailureEndsTheTick();
    void nestedEventLoopReentersThePoll();
    void vanishedDeviceClosesThePort();
    void withoutTheTimerTheDescriptorWakesAWaiter();
    void readsInPiecesOfInBufSize_data();
    void readsInPiecesOfInBufSize();

private:
    TemporaryPortsFolder portsFolder;
};

void PollingReceiverTest::bytesReachReceivedTextOnTheTimer()
{
    SerialLine line;
    QByteArray seen;
    line.driver.SetOnReceiveData([&](QObject* sender, const void* data, quint32 size) {
        QCOMPARE(sender, &line.driver);
        // Appended and not assigned, because one message may arrive in several reads, with one
        // event for each.
        seen.append(static_cast<const char*>(data), size);
    });
    QVERIFY(line.open());
    // The escape \x10 ends before the O, which is no hex digit, so the line carries one control
    // byte followed by OK.
    QVERIFY(line.device.write("V1.23\x10OK\r"));
    QTRY_COMPARE(line.driver.ReceivedText[1], QByteArray("V1.23\x10OK\r"));
    QCOMPARE(seen, QByteArray("V1.23\x10OK\r"));
    QVERIFY(line.device.write("more"));
    // ReceivedText keeps growing until someone takes or clears it; the second message lands behind
    // the first.
    QTRY_COMPARE(line.driver.ReceivedText[1], QByteArray("V1.23\x10OK\rmore"));
}

void PollingReceiverTest::takeHandsOverEachByteOnce()
{
    SerialLine line;
    // The handler does nothing but has to be there, since bytes read without one are dropped.
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(line.open());
    // The explicit length of 4 keeps the trailing zero byte, which a plain string constructor
    // would cut off.
    QVERIFY(line.device.write(QByteArray("OK\r\0", 4)));
    QTRY_COMPARE(line.driver.ReceivedText[1].size(), 4);
    QCOMPARE(line.driver.TakeReceived(1), QByteArray("OK\r\0", 4));
    QCOMPARE(line.driver.ReceivedText[1], QByteArray());
    QCOMPARE(line.driver.TakeReceived(1), QByteArray());
    // New bytes after a take start from an empty text, so the earlier OK does not come back.
    QVERIFY(line.device.write("NO"));
    QTRY_COMPARE(line.driver.ReceivedText[1], QByteArray("NO"));
    QCOMPARE(line.driver.TakeReceived(1), QByteArray("NO"));
    for (const int outside : {0, -1, MaxPortNumber + 1})
        QCOMPARE(line.driver.TakeReceived(outside), QByteArray());
}

void PollingReceiverTest::zeroBytesAreKept()
{
    SerialLine line;
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(line.open());
    // Six bytes by explicit length, with single and double zeros inside; a string function
    // anywhere on the way would stop after the a.
    const QByteArray withZeros("a\0b\0\0c", 6);
    QVERIFY(line.device.write(withZeros));
    QTRY_COMPARE(line.driver.ReceivedText[1].size(), 6);
    QCOMPARE(line.driver.ReceivedText[1], withZeros);
}

void PollingReceiverTest::twoPortsInOneTickLowestFirst()
{
    PtyDevice high(9);
    PtyDevice low(2);
    TMultiCommPortDriver driver;
    driver.SetPollingDelay(60000); // only the ticks below
    // Port 9 is both opened and written to first, so the order two, nine can come only from the
    // port numbers and not from the order of opening or arrival.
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
    SerialLine line;
    line.driver.SetPollingDelay(60000);
    QVERIFY(line.open());
    QVERIFY(line.device.write("dropped"));
    settle();
    TPollMessage tick = timerMessage();
    line.driver.PollPorts(tick);
    QVERIFY(line.driver.ReceivedText[1].isEmpty());

    int raised = 0;
    // With a handler now set, a second tick would raise the event if the first one had left the
    // bytes in the queue.
    line.driver.SetOnReceiveData([&](QObject*, const void*, quint32) { ++raised; });
    line.driver.PollPorts(tick);
    QCOMPARE(raised, 0); // the dropped bytes were read, not left queued
    QVERIFY(line.device.write("kept"));
    settle();
    line.driver.PollPorts(tick);
    QCOMPARE(line.driver.ReceivedText[1], QByteArray("kept"));
}

void PollingReceiverTest::anyTimerIdentifierPolls()
{
    SerialLine line;
    line.driver.SetPollingDelay(60000);
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(line.open());
    QVERIFY(line.device.write("x"));
    settle();
    // 77 differs from the helper's usual 1, so the poll can't depend on a particular timer
    // identifier.
    TPollMessage tick = timerMessage(77);
    line.driver.PollPorts(tick);
    QCOMPARE(line.driver.ReceivedText[1], QByteArray("x"));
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
    // The handler runs in the middle of the tick, while port 2 is still to come. A count of 1
    // shows that the open state is looked up when the tick reaches a port, not gathered at its
    // start.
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
    // The exception passes through PollPorts to its caller. Port 1 already holds its byte
    // afterwards, so the text is stored before the handler runs.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, driver.PollPorts(tick));
    QCOMPARE(driver.ReceivedText[1], QByteArray("a"));
    QVERIFY2(driver.ReceivedText[2].isEmpty(), "the ports after the failure wait for the next tick");
    fail = false;
    // The byte of port 2 stayed in its input queue through the failed tick, so nothing is lost and
    // a later tick can still read it.
    driver.PollPorts(tick);
    QCOMPARE(driver.ReceivedText[2], QByteArray("b"));
}

void PollingReceiverTest::nestedEventLoopReentersThePoll()
{
    SerialLine line;
    // A short delay lets the driver's timer fire many times while the handler below is still
    // waiting in its nested loop.
    line.driver.SetPollingDelay(10);
    QVERIFY(line.open());
    int depth = 0;
    int deepest = 0;
    bool boxShown = false;
    QByteArray outerData;
    line.driver.SetOnReceiveData([&](QObject*, const void* data, quint32 size) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (!boxShown) {
            boxShown = true;
            // The event hands over a bare pointer and a size, so the bytes are copied to be
            // compared after the handler returns.
            outerData = QByteArray(static_cast<const char*>(data), size);
            // Like a modal box: the loop runs on while the handler waits.
            QEventLoop box;
            // The zero timer defers this write until box.exec is running, so inner can be read
            // only by a tick inside the nested loop.
            QTimer::singleShot(0, [&] { line.device.write("inner"); });
            // An upper bound: if nested ticks did not read the port, the box would close after two
            // seconds and the checks below would fail instead of hanging.
            QTimer::singleShot(2000, &box, &QEventLoop::quit);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &box, [&] {
                if (line.driver.ReceivedText[1].endsWith("inner"))
                    box.quit();
            });
            poll.start(5);
            box.exec();
        }
        --depth;
    });
    QVERIFY(line.device.write("outer"));
    QTRY_COMPARE(line.driver.ReceivedText[1], QByteArray("outerinner"));
    QTRY_COMPARE(depth, 0);
    // Depth 2 means that the event for inner was raised while the handler for outer had not
    // returned. A guard against re-entry in PollPorts would leave this at 1.
    QCOMPARE(deepest, 2);
    QCOMPARE(outerData, QByteArray("outer"));
}

void PollingReceiverTest::vanishedDeviceClosesThePort()
{
    SerialLine line;
    int raised = 0;
    QList<int> lost;
    line.driver.SetOnReceiveData([&](QObject*, const void*, quint32) { ++raised; });
    line.driver.SetOnPortLost([&](QObject*, int port) { lost.append(port); });
    QVERIFY(line.open());
    QVERIFY(line.device.write("last words"));
    // The bytes must be read before the device goes, so that the later check proves that losing
    // the port leaves its received text alone.
    QTRY_COMPARE(line.driver.ReceivedText[1], QByteArray("last words"));
    line.device.vanish();
    QTRY_VERIFY(!line.driver.IsPortOpen(1));
    QTest::qWait(200); // ticks that would find the hung-up line again
    // Exactly one entry: the first tick that finds the device gone closes the port, and later
    // ticks do not report it again.
    QCOMPARE(lost, QList<int>{1});
    QCOMPARE(line.driver.ReceivedText[1], QByteArray("last words"));
    // The error can still be asked for after the port has closed, which is how a user learns why
    // it was lost.
    QCOMPARE(int(line.driver.LastError(1).kind), int(portio::ErrorKind::DeviceGone));
    QVERIFY(!line.driver.IsPolling());
}

// A user that sleeps on the port's descriptor instead of the timer: nothing
// is read until it polls, and the descriptor wakes it for bytes and for a
// device that went away.
void PollingReceiverTest::withoutTheTimerTheDescriptorWakesAWaiter()
{
    SerialLine line;
    QList<int> lost;
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    line.driver.SetOnPortLost([&](QObject*, int port) { lost.append(port); });
    // Set before opening, because opening a port would otherwise start the timer and its ticks
    // could read the bytes first.
    line.driver.SetPollOnTimer(false);
    QCOMPARE(line.driver.ReadinessDescriptor(1), -1);
    QVERIFY(line.open());
    QVERIFY(!line.driver.IsPolling());
    const int descriptor = line.driver.ReadinessDescriptor(1);
    QVERIFY(descriptor >= 0);
    const auto readable = [descriptor] {
        pollfd wanted{descriptor, POLLIN, 0};
        // Only the count is tested, not revents: poll reports a hang-up even when just POLLIN was
        // asked for, so the same check serves for bytes and for a vanished device. It blocks
        // without running the event loop.
        return ::poll(&wanted, 1, 2000) == 1;
    };
    QVERIFY(line.device.write("OK\r"));
    QVERIFY(readable());
    QVERIFY(line.driver.ReceivedText[1].isEmpty());
    TPollMessage tick = timerMessage();
    line.driver.PollPorts(tick);
    QCOMPARE(line.driver.TakeReceived(1), QByteArray("OK\r"));

    line.device.vanish();
    QVERIFY(readable());
    // The wake-up alone changes nothing; this poll finds the loss, reports it and closes the port,
    // after which the descriptor is -1 again.
    line.driver.PollPorts(tick);
    QCOMPARE(lost, QList<int>{1});
    QCOMPARE(line.driver.ReadinessDescriptor(1), -1);
}

void PollingReceiverTest::readsInPiecesOfInBufSize_data()
{
    QTest::addColumn<quint32>("sizeAtFirstInput"); // 0: no input before
    QTest::addColumn<quint32>("size");
    QTest::addColumn<QList<quint32>>("pieces");
    // The block is 300 bytes and each tick reads at most one buffer: 128 + 128 + 44, or 256 + 44
    // with the larger size.
    QTest::newRow("small buffer") << 0u << 128u << QList<quint32>{128, 128, 44};
    QTest::newRow("shrunk after an input") << 2048u << 128u << QList<quint32>{128, 128, 44};
    QTest::newRow("grown after an input") << 128u << 256u << QList<quint32>{256, 44};
}

// A port's receive buffer is made on its first input; a later change of
// InBufSize must reach it, or a larger size would read past its end.
void PollingReceiverTest::readsInPiecesOfInBufSize()
{
    QFETCH(quint32, sizeAtFirstInput);
    QFETCH(quint32, size);
    QFETCH(QList<quint32>, pieces);
    SerialLine line;
    line.driver.SetPollingDelay(60000);
    QList<quint32> sizes;
    // The parameter size hides the fetched column of the same name, so the list records what each
    // read delivered.
    line.driver.SetOnReceiveData([&](QObject*, const void*, quint32 size) { sizes.append(size); });
    QVERIFY(line.open());
    TPollMessage tick = timerMessage();
    if (sizeAtFirstInput != 0) {
        // This size must be in force before the first input, as that input creates the buffer
        // which the later change has to replace.
        line.driver.SetInBufSize(sizeAtFirstInput);
        QVERIFY(line.device.write("first"));
        settle();
        line.driver.PollPorts(tick);
        QCOMPARE(line.driver.ReceivedText[1], QByteArray("first"));
        // Both records are emptied so that the comparisons below cover the block alone and not the
        // five bytes of first.
        sizes.clear();
        line.driver.ReceivedText[1].clear();
    }
    line.driver.SetInBufSize(size);
    QByteArray block(300, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i);
    QVERIFY(line.device.write(block));
    settle();
    // One tick per expected piece. If a tick read until the queue was empty, the first would
    // deliver more pieces, and the later ticks nothing.
    for (int i = 0; i < pieces.size(); ++i)
        line.driver.PollPorts(tick);
    QCOMPARE(sizes, pieces);
    QCOMPARE(line.driver.ReceivedText[1], block);
}

QTEST_GUILESS_MAIN(PollingReceiverTest)
#include "tst_pollingreceiver.moc"
