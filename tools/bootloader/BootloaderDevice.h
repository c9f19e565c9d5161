// The device side of the bootloader protocol, free of any port and of time:
// bytes from the host go in one at a time, messages come out of them, and
// each message gets its replies. DeviceTimeline gives it time; tests can
// drive both directly.
#pragma once

#include "DeviceOptions.h"
#include "FlashImage.h"

#include <QByteArrayList>
#include <QHash>
#include <QSet>

#include <random>

// What the device does with one message.
struct DeviceAnswer {
    QByteArrayList replies;
    // It entered programming mode and erases its flash after replying.
    bool startsErase = false;
    // Input it ignores (an unknown line, a broken one) costs it no time.
    bool handled = true;
    // Work beyond the turnaround before the replies: a sector erase, or a
    // copy that is slow to be answered.
    qint64 extraWorkNs = 0;
};

class BootloaderDevice {
public:
    explicit BootloaderDevice(const DeviceOptions& options);

    // One byte from the line. Outside programming mode a message is a line
    // up to its carriage return; in it, a record of as many bytes as its
    // count byte gives. True when the byte completes a message. Once it has
    // left the bootloader for the application, no byte ever does.
    bool feed(char byte);
    // Answers the message that feed() completed.
    DeviceAnswer answer();
    // The line fell silent with a message unfinished. In programming mode it
    // is a command ("V\r", or "F1\r" retransmitted) when it reads as one, and
    // otherwise a broken record, answered NO so that the host sends it again
    // at once; outside programming mode the broken line is dropped.
    DeviceAnswer silence();

    bool hasPartialInput() const { return !pending.isEmpty(); }
    bool inProgrammingMode() const { return programming; }
    const FlashImage& image() const { return flash; }
    bool imageComplete() const { return flash.ended(); }
    bool runsApplication() const { return applicationRunning; }
    // The next board on the line: in its bootloader, its flash empty.
    void replaceBoard();
    bool shouldVanish() const;
    bool hung() const;
    const DeviceStats& stats() const { return counts; }

private:
    struct Receptions {
        int order = 0; // how many other records came before its first copy
        int count = 0;
        bool stored = false;
    };
    DeviceAnswer command(const QByteArray& line);
    DeviceAnswer record(QByteArray bytes);
    DeviceAnswer reply(const QByteArray& payload);
    bool erasesSector(const QByteArray& record);
    bool chance(double rate);

    DeviceOptions options;
    std::mt19937 random;
    QByteArray pending;
    FlashImage flash;
    QHash<QByteArray, Receptions> receptions;
    QSet<quint64> writtenSectors; // since programming mode began
    bool programming = false;
    bool applicationRunning = false;
    DeviceStats counts;
};
