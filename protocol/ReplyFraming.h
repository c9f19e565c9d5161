// Turns what a port received into reply lines, each released as soon as its
// carriage return has arrived, with the earliest moment its bytes could have
// left the device: the read before the one that brought its first byte. A
// line is read late, and released late, but the device answered no later
// than that moment allows; judging it by the moment it is taken would have
// copies that it answers given up as lost.
//
// Some devices answer in two lines, a payload line and then "OK"
// ("F1\rOK\r", "NO\rOK\r"), others in one ("F1OK\r"), and a device may do
// both. The line after a payload that only a two-line reply makes ("F1",
// "NO", a version ending in 0x10) is that payload's terminator and is
// dropped, whatever noise did to it. An "OK" after a line that may be a
// spoiled payload may be a terminator or an acknowledgement: it is given as
// a line the host cannot read, so that it never counts a refusal.
#pragma once

#include "protocol/BootloaderProtocol.h"

#include <QByteArray>
#include <QList>

#include <limits>

class ReplyFraming {
public:
    // Before the first read, bytes may have left at any moment.
    static constexpr qint64 BeforeAnyReadMs = std::numeric_limits<qint64>::min() / 4;

    struct Line {
        QByteArray text;
        BootloaderProtocol::ReplyKind kind;
        // No byte of it had arrived at the read of this moment.
        qint64 leftAfterMs;
    };

    // A read at `readMs` (no later than the read itself) left the port's
    // text as `received`: takes every complete line off its front. The rest
    // waits in `received`; text that was removed meanwhile (the window's
    // Upload click empties it) counts as never received.
    QList<Line> take(QByteArray& received, qint64 readMs);

    // The last read: every reply that left the device whole before it is
    // in a line taken already. An unfinished line (stray bytes, say) holds
    // no reply that had left whole by then.
    qint64 lastRead() const { return lastReadMs; }

private:
    // What the last line taken was, for the line after it.
    enum class After { Message, TwoLinePayload, MaybePayload };
    static After classify(const QByteArray& line);

    QByteArray tail;
    qint64 tailLeftAfterMs = BeforeAnyReadMs;
    qint64 lastReadMs = BeforeAnyReadMs;
    After after = After::Message;
};
