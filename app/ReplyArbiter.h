// Which reply answers the outstanding command or record. A device slower
// than the retransmission answers every copy it was sent, in order; taking
// each of those answers as news would put the host one item ahead of the
// device. So once an item has gone out more than once, its replies are
// gathered until every copy is answered, or until the line has been quiet for
// longer than the device takes to answer (a busy device may lose copies and
// never answer them), and then one of them is acted on: any positive answer
// means the item was taken, only refusals mean it must go out again.
// An item sent once is answered by its first reply, at once.
#pragma once

#include "BootloaderProtocol.h"

#include <QByteArrayList>
#include <QList>

#include <optional>

class ReplyArbiter {
public:
    // The host's retransmission interval; the quiet wait is never shorter.
    static constexpr qint64 retransmissionMs = 500;

    // A new command or record went out; `answer` is the reply that says the
    // device took it.
    void sent(BootloaderProtocol::ReplyKind answer, qint64 nowMs);
    // The outstanding item went out once more.
    void resent(qint64 nowMs);
    // Bytes arrived: a device that is still talking is not quiet.
    void heard(qint64 nowMs);
    // A reply line was taken. Gives the line to act on now, or nothing while
    // copies of the outstanding item are still unanswered.
    std::optional<QByteArray> replied(const QByteArray& line, qint64 nowMs);
    // Once the quiet wait is over, the line to act on for the gathered replies.
    std::optional<QByteArray> settle(qint64 nowMs);
    // While replies are gathered: when settle() gives its line.
    std::optional<qint64> settleAtMs() const;
    // Nothing is outstanding any more; what the device's timing taught stays.
    void forget();

    // The longest time the device took to answer, as seen so far.
    qint64 turnaroundMs() const { return longestTurnaroundMs; }
    // Copies of the outstanding item sent so far (0: nothing outstanding).
    int copiesSent() const { return int(sendTimesMs.size()); }

private:
    bool gathering() const { return !replies.isEmpty(); }
    qint64 quietMs() const;
    QByteArray chosenReply() const;

    BootloaderProtocol::ReplyKind positive = BootloaderProtocol::ReplyKind::Ignored;
    QList<qint64> sendTimesMs;
    QByteArrayList replies;
    qint64 lastReplyMs = 0;
    qint64 lastHeardMs = 0;
    qint64 longestTurnaroundMs = 0;
};
