// Which message a reply answers, as far as the host can know it. Replies
// carry no number, so the host keeps every reading of the conversation that
// fits what it saw, and counts an item as taken only when every reading
// agrees. The readings rest on these assumptions about the device:
//  1. It works on one message at a time, in the order they arrived, and
//     answers each message at most once; it may lose a message or its reply.
//  2. It answers a message within the turnaround bound (5 s unless the
//     caller states it) of the moment the host wrote it, or never; a copy that waits in its input queue behind
//     others counts from when it was written.
//  3. A record it acknowledged stays written; writing a record again writes
//     the same bytes to the same address, and a refused record writes nothing.
//  4. A reply line that reads as a version reply, "F1", "OK" or "NO" is that
//     reply: spoiled bytes and stray bytes may make a line unreadable but
//     never make, or remove, a carriage return or another valid reply.
// Under them an acknowledgement is counted only when it can belong to no
// copy of anything else that is still unanswered.
#pragma once

#include "protocol/BootloaderProtocol.h"

#include <QList>

#include <deque>
#include <optional>

class ReplyAttribution {
public:
    static constexpr qint64 defaultTurnaroundBoundMs = 5000;

    using Message = BootloaderProtocol::Item;

    explicit ReplyAttribution(qint64 turnaroundBoundMs = defaultTurnaroundBoundMs) : boundMs(turnaroundBoundMs) {}
    qint64 turnaroundBoundMs() const { return boundMs; }

    // A copy of `item` went out at `nowMs`; items are numbered by the caller
    // and never reused.
    void sent(int item, Message message, qint64 nowMs);
    // Messages written so far: a reply read before the n-th went out cannot answer it.
    qint64 sentCount() const { return firstLive + qint64(messages.size()); }
    // The item that the verdicts below are about; what readings knew of the one before is dropped.
    void follow(int item);

    // A reply line of `kind` (Ignored: one the host cannot read, which may
    // answer anything or be noise), completed when `horizon` messages had
    // gone out, whose first byte left the device after `leftAfterMs`.
    // False when no reading explains it: the readings stay as they were.
    bool replied(BootloaderProtocol::ReplyKind kind, qint64 horizon, qint64 leftAfterMs);
    // Copies sent more than the bound before `completeMs` will never be
    // answered, once every byte that left the device before it is judged.
    void expire(qint64 completeMs);

    // Every reading has the followed item taken.
    bool takenInEveryReading() const;
    // Some reading has it taken.
    bool takenInSomeReading() const;
    // When every copy that some reading still expects an answer to is past
    // the bound; nothing when none is expected.
    std::optional<qint64> quietAtMs() const;
    // Some reading has it not taken, and no reading that lacks it has a copy
    // of it left that could still be answered: it must go out again.
    bool needsAnotherCopy() const;
    // A reading where the device refused it and did not take it.
    bool refusedInSomeReading() const;
    // Copies of the followed item that some reading still expects an answer to.
    bool copyStillExpected() const;

private:
    struct Sent {
        int item;
        Message message;
        qint64 atMs;
    };
    struct Reading {
        qint64 lastAnswered; // index of the last message answered or known lost
        bool taken = false;
        bool refused = false;
        bool operator==(const Reading&) const = default;
    };

    bool liveCopyAfter(qint64 index) const;
    void addReading(QList<Reading>& readings, const Reading& reading) const;
    void dropAnsweredMessages();

    qint64 boundMs;
    std::deque<Sent> messages; // index i holds message firstLive + i
    qint64 firstLive = 0;
    QList<Reading> readings{Reading{-1}};
    int followed = -1;
};
