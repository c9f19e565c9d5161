// The simulated bootloader in time, as a real one behaves on its UART. Bytes
// arrive one byte time apart at the wire's rate, some lost or garbled on the
// line. The device works on one message at a time and answers each after its
// turnaround, in order; what arrives meanwhile waits in its input queue, or
// is lost when it polls its receiver, and is always lost while it erases its
// flash after entering programming mode. An unfinished message is ended by a
// silence gap once nothing is left to read. On the way back reply bytes can
// be lost or garbled, and stray bytes go out while the device is idle; a
// carriage return is never lost, made or garbled, and no noise byte is one
// of '\r', 'O', 'K', 'N', 'V', 'F', '1'. Time is given by the caller, in
// nanoseconds, so that tests can run it on a clock of their own.
#pragma once

#include "BootloaderDevice.h"

#include <deque>
#include <limits>

class DeviceTimeline {
public:
    static constexpr qint64 Never = std::numeric_limits<qint64>::max();
    // Silence after which an unfinished message counts as broken: far below
    // the host's 500 ms retransmission, far above the time one record takes.
    static constexpr qint64 SilenceGapNs = 100'000'000;

    explicit DeviceTimeline(const DeviceOptions& options);

    // Bytes that the host wrote, read from the line at nowNs.
    void receive(const QByteArray& bytes, qint64 nowNs);
    // Runs the device up to nowNs; gives the reply bytes that have reached
    // the host by then, in order.
    QByteArray run(qint64 nowNs);
    // When run() next has something to do; Never when nothing is pending.
    qint64 nextEventNs() const;
    // When the next reply byte reaches the host; Never when none waits.
    qint64 nextSendNs() const { return outgoing.empty() ? Never : outgoing.front().atNs; }
    // Nothing waits to be sent.
    bool repliesSent() const { return outgoing.empty(); }

    const BootloaderDevice& device() const { return bootloader; }
    // Another board on the line; what the last one had not read is lost with it.
    void replaceBoard()
    {
        bootloader.replaceBoard();
        incoming.clear();
        waiting.clear();
    }
    const LineStats& stats() const { return counts; }

private:
    struct TimedByte {
        qint64 atNs;
        char value;
    };
    qint64 gapEndsNs() const;
    void readWaiting(qint64 nowNs);
    void work(const DeviceAnswer& answer, qint64 startNs);
    bool sendReplyByte(char byte, qint64 atNs, bool mayBeSpoiled);
    void sendStray();
    void scheduleStray(qint64 idleFromNs);

    DeviceOptions options;
    BootloaderDevice bootloader;
    std::mt19937 random;
    std::mt19937 sendNoise; // its own, so that it leaves the other faults as they were
    std::deque<TimedByte> incoming; // by the time each reaches the receiver
    QByteArray waiting;             // arrived while the device worked
    std::deque<TimedByte> outgoing; // by the time each reaches the host
    qint64 lastArrivalNs = 0;       // of the last byte put on the wire
    qint64 lastReadNs = 0;          // when the device last read a byte
    qint64 busyUntilNs = 0;
    qint64 eraseFromNs = Never; // the erasing ends at busyUntilNs
    qint64 strayAtNs = Never;   // when the next stray byte starts on the wire
    LineStats counts;
};
