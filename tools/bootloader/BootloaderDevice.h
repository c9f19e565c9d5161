// The device side of the bootloader protocol, free of any port: bytes from
// the host go in, replies come out. The simulator's main loop carries them
// over a pseudo-terminal; tests can drive this class directly.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <random>

struct DeviceOptions {
    QByteArray version = "1.00";
    // Send the payload line and "OK\r" as two lines, as some devices do.
    bool twoLineReplies = false;
    // Start in programming mode, as a bootloader that is already active.
    bool startActive = false;
    // Shares, from 0 to 1, of faults to inject.
    double dropReplyRate = 0;
    double rejectRate = 0;
    double corruptRate = 0;
    // Vanish once this many records were accepted (0: never).
    int vanishAfterRecords = 0;
    quint32 seed = 1;
};

struct DeviceStats {
    int recordsAccepted = 0;
    int recordsRepeated = 0; // received again after a lost acknowledgement
    int recordsRejected = 0; // answered NO: bad checksum, injected, garbled
    int recordsCorrupted = 0;
    int repliesDropped = 0;
    int partialDiscarded = 0;
    int imagesCompleted = 0;
};

class BootloaderDevice {
public:
    explicit BootloaderDevice(const DeviceOptions& options);

    // Bytes from the host; gives the replies to send, in order.
    QByteArrayList receive(const QByteArray& bytes);
    // The host has been silent for a while: an unfinished record is broken
    // (or is a command that arrived while records were expected).
    QByteArrayList silence();

    bool hasPartialInput() const { return !pending.isEmpty(); }
    bool inProgrammingMode() const { return programming; }
    // Every record accepted since programming mode began, in order.
    const QByteArray& image() const { return received; }
    bool imageComplete() const { return complete; }
    bool shouldVanish() const;
    const DeviceStats& stats() const { return counts; }

private:
    QByteArrayList takeCommandLines();
    QByteArrayList takeRecords();
    QByteArrayList command(const QByteArray& line);
    QByteArrayList record(QByteArray bytes);
    QByteArrayList reply(const QByteArray& payload);
    bool chance(double rate);

    DeviceOptions options;
    std::mt19937 random;
    QByteArray pending;
    QByteArray received;
    QByteArray lastAccepted;
    bool programming = false;
    bool complete = false;
    DeviceStats counts;
};
