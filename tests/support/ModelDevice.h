// The device of the model checks: a bootloader that keeps the four
// assumptions of ReplyAttribution.h, and every choice it may make about the
// message it takes up next (lost, refused, restarted on the end record, its
// reply lost, late on a grid either side of every wait the host uses, in the
// other framing, spoiled, split over two reads), each with its cost against
// a budget of choices that differ from a prompt, faithful device; and named
// paths through those choices, which the checks follow one at a time. What a
// check asserts comes from here: the device's flash and what reached it.
#pragma once

#include "FlashImage.h"
#include "protocol/HostExchange.h"

#include <QByteArrayList>
#include <QMetaType>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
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

// A spoiled reply: a byte of its first line changed to 'X' or lost, counted
// from the line's start, or from its end when negative (-1: its last byte),
// or a stray byte before or after the line.
struct Spoil {
    enum class Kind { None, ByteChanged, ByteLost, StrayBefore, StrayAfter };
    Kind kind = Kind::None;
    int at = 0;
};

// What the device does with one message.
struct Handling {
    enum class Fate {
        Answered,
        Lost,       // before the device worked on it (or while it erased)
        ReplyLost,  // worked on, its reply lost
        Unanswered, // worked on in silence: nothing to answer, or past the bound
        Restarted,  // an end record that starts the firmware unanswered
    };
    Fate fate = Fate::Answered;
    bool refused = false;
    // When the reply leaves, counted from the host's write; -1: as soon as
    // the device takes the message up.
    qint64 afterWriteMs = -1;
    bool otherFraming = false;
    Spoil spoil = {};
    bool split = false;
    // The same reply once more, this long after the first (0: not again).
    qint64 againAfterMs = 0;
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

// One path through those choices: the handling of given copies of given
// messages ("r2" copy 1: the first copy of record 2 the device takes up);
// every other message is handled as a prompt, faithful device does. A
// search follows it by taking its choice at each message instead of all.
class Path {
public:
    struct Step {
        QString message;
        int copy;
        Handling handling;
    };
    Path() = default;
    explicit Path(QList<Step> steps) : steps(std::move(steps)) {}

    // The choice for the message at the front of the device's inbox, whose
    // earlier copies `copiesTakenUp` counts (and now this one too); nothing
    // when its step asks for what the device cannot do then (an answer
    // before it took the message up, or after the bound).
    std::optional<Choice> choice(const Device& device, qint64 startMs, const Manner& manner,
                                 const QByteArrayList& records, QHash<QString, int>& copiesTakenUp) const;
    // What the steps cost against a search's budget.
    int cost() const;
    // The steps whose copy the device never took up.
    QStringList unreached(const QHash<QString, int>& copiesTakenUp) const;

private:
    QList<Step> steps;
};

// What a search found wrong, and the choices that led there.
struct Violation {
    QString what;
    QStringList path;
    QString text() const { return what + QStringLiteral(": ") + path.join(QStringLiteral(", ")); }
};

// What a search tries at the message at the front of the device's inbox:
// every choice within `budget`, or along `path` (when given) its one;
// nothing when no device within the assumptions takes the path's step.
std::optional<std::vector<Choice>> nextChoices(const Path* path, const Device& device, qint64 startMs, int budget,
                                               const Manner& manner, const QByteArrayList& records,
                                               QHash<QString, int>& copiesTakenUp);

// Paths that both front ends are replayed against, each with the framing
// its device uses and the file it is on, recordsOfSixteenBytes(records,
// endRecord).
struct NamedPath {
    const char* name;
    Path path;
    bool twoLine;
    int records = 6;
    bool endRecord = true;
};
QList<NamedPath> replayedPaths();

// `count` data records of 16 bytes from 0x0100, and the end record if asked.
QByteArrayList recordsOfSixteenBytes(int count, bool endRecord = true);

// "V", "F1" or "r<index in records>".
QString nameOf(const QByteArray& bytes, const QByteArrayList& records);

} // namespace ModelDevice

Q_DECLARE_METATYPE(ModelDevice::NamedPath)
