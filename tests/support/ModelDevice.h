// The device of the model checks: a bootloader that keeps the four
// assumptions of ReplyAttribution.h, and every choice it may make about the
// message it takes up next (lost, refused, restarted on the end record, its
// reply lost, late on a grid either side of every wait the host uses, in the
// other framing, spoiled, split over two reads), each with its cost against
// a budget of choices that differ from a prompt, faithful device. What a
// check asserts comes from here: the device's flash and what reached it.
#pragma once

#include "FlashImage.h"
#include "protocol/HostExchange.h"

#include <QByteArrayList>
#include <QString>

#include <deque>
#include <functional>
#include <limits>
#include <vector>

namespace ModelDevice {

constexpr qint64 Never = std::numeric_limits<qint64>::max();

// One line of reply bytes on its way to the host's input queue.
struct Arrival {
    qint64 atMs;
    QByteArray bytes;
};

// What the device sent and the host has not read yet, in the order it arrives.
struct Line {
    std::deque<Arrival> arrivals;

    // What a read at `nowMs` finds.
    QByteArray read(qint64 nowMs);
    // The first poll on a grid of `pollMs` that finds something.
    qint64 nextPollMs(qint64 nowMs, qint64 pollMs) const;
    void send(qint64 atMs, const QByteArray& bytes);
};

// One message at a time, in order, each answered at most once and within
// the bound; a refused record writes nothing.
struct Device {
    struct Incoming {
        QByteArray bytes;
        qint64 atMs;
    };
    std::deque<Incoming> inbox;
    qint64 busyUntilMs = 0;
    bool programming = false;
    bool restarted = false;
    bool recordReceived = false;
    bool commandAmongRecords = false;
    FlashImage image;

    void receive(const QByteArray& bytes, qint64 atMs);
    qint64 nextWorkMs() const;
};

// What a device's choice changes.
struct FarEnd {
    Device device;
    Line line;
};

struct Choice {
    QString what;
    int cost;
    std::function<void(FarEnd&)> change;
};

// How the device answers: its usual framing, how far apart the two halves
// of a reply split over two reads arrive, and whether it may also answer a
// command twice, which the first assumption rules out (a version or "F1"
// reply that answers nothing the host sent).
struct Manner {
    bool twoLine;
    qint64 splitGapMs;
    bool answersCommandsTwice = false;
    // The longest the device takes to answer a message, from its write.
    qint64 boundMs = HostExchange::defaultTurnaroundBoundMs;
};

// Every way the device may handle the message at the front of its inbox,
// taken up at `startMs`, that costs no more than `budget`. A choice's change
// expects the message already taken off the inbox.
std::vector<Choice> choices(const Device& device, qint64 startMs, int budget, const Manner& manner,
                            const QByteArrayList& records);

// "V", "F1" or "r<index in records>".
QString nameOf(const QByteArray& bytes, const QByteArrayList& records);

} // namespace ModelDevice
