// The host's side of the bootloader conversation, shared by the window and
// qumo-upload, with time passed in: the item outstanding and its copies, the
// protocol's timing, the reply framing, and what each reply means for the
// item outstanding (ReplyAttribution says which replies can be counted).
// The front ends decide what to send and when; this says what happened.
#pragma once

#include "protocol/BootloaderProtocol.h"
#include "protocol/ReplyAttribution.h"
#include "protocol/ReplyFraming.h"

#include <QByteArray>

#include <deque>
#include <optional>

class HostExchange {
public:
    // A copy goes out again after this long without a decision, or after
    // twice the device's usual answer time, up to the longest: a slow device
    // that queues copies would otherwise fall ever further behind. Only items
    // taken at their first copy say how long the device takes; once it has
    // taken anything, a copy sent into silence doubles the wait for the
    // next, until an item is taken without one. A device that never
    // answered gets its copies every 500 ms. A turnaround bound tighter than
    // that paces them instead (nextCopyDueMs()).
    static constexpr qint64 retransmissionMs = 500;
    static constexpr qint64 longestRetransmissionMs = 2000;
    // The device needs this long after entering programming mode.
    static constexpr qint64 pauseBeforeFirstRecordMs = 400;
    static constexpr qint64 defaultTurnaroundBoundMs = ReplyAttribution::defaultTurnaroundBoundMs;
    // Copies of one item sent at once because a reply may be a late answer
    // to a copy before (Ambiguous); more doubt than that is cheaper settled
    // by leaving the line quiet until quietAtMs(), since each such copy can
    // be lost too and every record after it would need one more.
    static constexpr int doubtCopiesBeforeQuietLine = 2;

    using Item = BootloaderProtocol::Item;

    // `turnaroundBoundMs`: the longest a device may take to answer a
    // message, counted from its write (assumption 2 of ReplyAttribution.h).
    explicit HostExchange(qint64 turnaroundBoundMs = defaultTurnaroundBoundMs) : readings(turnaroundBoundMs) {}
    qint64 turnaroundBoundMs() const { return readings.turnaroundBoundMs(); }

    enum class Verdict {
        Taken,   // the outstanding item was taken: the line is its reply
        Refused, // it was not taken and no copy of it can still be answered: send it again
        // Taken in some readings of the conversation, but the line may also be
        // the late answer to a copy of something sent before: send it again
        // at once, and the answer to that copy decides.
        Ambiguous,
        Waiting, // copies of it may still be answered
        Stale,   // the line answers an item decided before, or nothing is outstanding
        Foreign, // the line answers nothing the host sent
    };
    struct Reply {
        // For Taken: the line that said so (a version reply's text is in it).
        QByteArray line;
        BootloaderProtocol::ReplyKind kind;
        Verdict verdict;
    };

    // A new item is outstanding; its copies go out through sent().
    void begin(Item item);
    // A copy of the outstanding item went out (the first one too);
    // `forDoubt`: at once, because a reply may be a late copy's.
    void sent(qint64 nowMs, bool forDoubt = false);
    // The next copy goes out because the device stayed silent.
    void silenceOutlasted();
    // Nothing is outstanding any more; replies to what went out are still recognised.
    void close() { open = false; }

    // A read of the port at `readMs` (no later than the read itself) left
    // its text as `received`: takes every complete line off it. A read that
    // brought nothing says so too: until a read shows it, a copy may still
    // be answered by bytes that wait in the port's queue.
    void received(QByteArray& received, qint64 readMs);
    // The next line taken, in order, with what it means now.
    std::optional<Reply> nextReply();
    // With no line waiting: what the outstanding item's copies came to by
    // the last read (Refused once none of them can be answered any more).
    Verdict settle(qint64 nowMs);

    bool outstanding() const { return open; }
    // The last line of the kind that takes the outstanding item: its reply
    // once a verdict says Taken.
    const QByteArray& answerLine() const { return answer; }
    Item item() const { return current; }
    int copies() const { return copiesSent; }
    qint64 lastSentMs() const { return lastSendMs; }
    // Copies of the outstanding item that met silence.
    int silences() const { return silencesThisItem; }
    // Some reading has the outstanding item refused by the device.
    bool refused() const { return readings.refusedInSomeReading(); }
    // When the next copy is due if nothing is decided before.
    qint64 nextCopyDueMs() const;
    // A copy would go out before the device, as slow as it has been, could
    // have answered the last one.
    bool holdsCopyBack(qint64 nowMs) const;
    // When no copy of anything sent can be answered any more, as a read at
    // that moment or later will show; nothing when every reading of the
    // conversation has each copy answered or lost.
    std::optional<qint64> quietAtMs() const { return readings.quietAtMs(); }
    // The moment of the last read received() was told of.
    qint64 lastReadMs() const { return framing.lastRead(); }

private:
    struct TakenLine {
        QByteArray line;
        BootloaderProtocol::ReplyKind kind;
        qint64 horizon;
        qint64 leftAfterMs;
        qint64 readMs;
    };
    // Every byte that left the device before this moment is in a line
    // judged already.
    qint64 completeUpToMs() const;
    Verdict verdict(qint64 atMs);
    void noteAnswer(const QByteArray& line, BootloaderProtocol::ReplyKind kind);

    ReplyFraming framing;
    ReplyAttribution readings;
    std::deque<TakenLine> waiting;
    Item current = Item::VersionQuery;
    int itemNumber = -1;
    bool open = false;
    int copiesSent = 0;
    qint64 firstSendMs = 0;
    qint64 lastSendMs = 0;
    // Smoothed over the items taken at their first copy; -1: none yet.
    qint64 usualTurnaroundMs = -1;
    qint64 copyIntervalMs = retransmissionMs;
    bool tookSomething = false;
    int silencesThisItem = 0; // copies of the outstanding item sent into silence
    int doubtCopiesThisItem = 0;
    // The last line of the kind that takes the outstanding item.
    QByteArray answer;
};
